#pragma once
#include <windows.h>

// A latest-wins exchange of three frame buffers between one writer and one
// reader, through one shared 32-bit word. The writer fills its back buffer
// and publishes it; the reader takes the newest published buffer when there
// is one, and keeps the one it holds otherwise. Neither side ever waits for
// the other, and at any moment each of the three buffers belongs to exactly
// one of: the writer, the reader, the word. A side that dies leaves the
// other with a buffer of its own.
//
// The word holds the index of the buffer it keeps, with kFresh set from a
// publish until the reader takes it.
namespace feed {

constexpr LONG kBufferCount = 3;
constexpr LONG kFresh = 4;

// The starting assignment both sides assume.
constexpr LONG kFirstWriterBuffer = 0;
constexpr LONG kFirstExchangeWord = 1;
constexpr LONG kFirstReaderBuffer = 2;

// Hands the written buffer over; returns the writer's next back buffer, and
// sets *replaced when the buffer published before was never taken.
inline LONG PublishBuffer(volatile LONG* word, LONG written, bool* replaced) {
  const LONG before = InterlockedExchange(word, written | kFresh);
  *replaced = (before & kFresh) != 0;
  return before & 3;
}

inline LONG PublishBuffer(volatile LONG* word, LONG written) {
  bool replaced = false;
  return PublishBuffer(word, written, &replaced);
}

// Whether a buffer was published since the last take, and which, without
// taking it; an index outside the three means the other side wrote the word
// badly.
inline bool PeekBuffer(volatile LONG* word, LONG* published) {
  const LONG seen = InterlockedCompareExchange(word, 0, 0);
  *published = seen & 3;
  return (seen & kFresh) != 0;
}

// Takes the newest buffer if one was published since the last take, giving
// back the one held. Returns the buffer to read and sets *fresh; an index
// outside the three means the other side wrote the word badly.
inline LONG TakeBuffer(volatile LONG* word, LONG held, bool* fresh) {
  if ((InterlockedCompareExchange(word, 0, 0) & kFresh) == 0) {
    *fresh = false;
    return held;
  }
  *fresh = true;
  return InterlockedExchange(word, held) & 3;
}

// Writes each page of the three buffers once through this process's view,
// before the first publish: the first touch of a page costs a fault, and
// under Wine, whose sections are files, the page's allocation too, about
// 20 ms for a 3840x2160 BGRA buffer, which the first frame through each
// buffer would pay otherwise, and lose frames to. Until a publish neither
// side reads a buffer, and a new section is zeros already, so the zeros
// written change nothing.
inline void TouchBuffers(BYTE* first, size_t stride, size_t bytes) {
  constexpr size_t kPageBytes = 4096;
  for (LONG index = 0; index < kBufferCount; ++index) {
    volatile BYTE* buffer = first + static_cast<size_t>(index) * stride;
    for (size_t at = 0; at < bytes; at += kPageBytes) buffer[at] = 0;
  }
}

}  // namespace feed
