#include "feed/host/InputReader.h"

#include "feed/host/FrameStamps.h"

namespace feed {
namespace {

// True when a read that returned no bytes is not the end: a zero-length
// message on a pipe whose writer still holds it.
bool StillOpen(HANDLE input) {
  return GetFileType(input) == FILE_TYPE_PIPE &&
         PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, nullptr);
}

}  // namespace

UINT32 ReadFramesUntilInputEnds(FrameMailbox& mailbox) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const UINT32 frameBytes = mailbox.FrameBytes();
  BYTE* buffer = mailbox.WriterBuffer();
  UINT32 filled = 0;
  for (;;) {
    DWORD count = 0;
    StampFrame(FrameStage::ReadBegan, nullptr);
    if (!ReadFile(input, buffer + filled, frameBytes - filled, &count, nullptr)) {
      // A message longer than the request: the rest comes with the next read.
      if (GetLastError() != ERROR_MORE_DATA) return filled;
    } else if (count == 0) {
      if (!StillOpen(input)) return filled;
      continue;
    }
    filled += count;
    if (filled == frameBytes) {
      StampFrame(FrameStage::Read, buffer, count);
      mailbox.Publish();
      buffer = mailbox.WriterBuffer();
      filled = 0;
    }
  }
}

void HoldUntilInputEnds() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  BYTE buffer[64];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &count, nullptr)) {
      if (GetLastError() != ERROR_MORE_DATA) return;
    } else if (count == 0 && !StillOpen(input)) {
      return;
    }
  }
}

}  // namespace feed
