#pragma once
#include <windows.h>

// The feed host's shared input, as an app writes it. The feed host creates
// a section in the user's own session namespace, for that user alone, and
// an auto-reset event beside it, and names the section on one line before
// READY:
//   INPUT <section name> <buffer count> <frame bytes>
// The event's name is the section's with kInputEventSuffix after it.
//
// The section holds a header and kBufferCount frame buffers exchanged
// through one word (FrameExchange.h): the app is the writer, the feed host
// the reader. The app copies a frame into its back buffer, publishes it and
// sets the event; it never waits for the feed host, and a frame published
// before the last one was taken replaces it. The feed host writes the header
// once, before the line, and never reads it back: it keeps its own sizes,
// and takes nothing from the section but the word, whose index it checks,
// and the frames' bytes.
//
// This file is part of the C++ client's source too (sdk/src in the release).
namespace feed {

constexpr UINT32 kInputMagic = 0x4946514D;  // "MQFI"
constexpr UINT32 kInputVersion = 1;

constexpr char kInputLineKeyword[] = "INPUT";
constexpr wchar_t kInputNamePrefix[] = L"Local\\QuillmereFeedInput-";
constexpr wchar_t kInputEventSuffix[] = L"-frame";
// The longest section name, its NUL included; the event's is longer by the
// suffix.
constexpr DWORD kInputNameLength = 80;

struct InputHeader {
  UINT32 magic;
  UINT32 version;
  UINT32 frameBytes;
  UINT32 bufferCount;
  UINT32 headerBytes;  // buffer i starts at headerBytes + i * bufferStride
  UINT32 bufferStride;
  volatile LONG exchange;  // the FrameExchange word
};

constexpr UINT32 kInputHeaderBytes = 4096;

// Each buffer starts on a page of its own.
inline UINT32 InputBufferStride(UINT32 frameBytes) {
  return (frameBytes + kInputHeaderBytes - 1) & ~(kInputHeaderBytes - 1);
}

inline ULONGLONG InputSectionBytes(UINT32 frameBytes, UINT32 bufferCount) {
  return kInputHeaderBytes + static_cast<ULONGLONG>(bufferCount) * InputBufferStride(frameBytes);
}

}  // namespace feed
