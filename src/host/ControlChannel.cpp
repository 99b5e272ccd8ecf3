// First, before windows.h: in C++, windows.h reaches libstdc++'s
// configuration, which switches MinGW-w64's stdio to its own printf family.
// Read first, stdio.h declares the C runtime's own, as the build asks.
#include <stdio.h>

#include "host/ControlChannel.h"

void PrintUsage() {
  // Left to the runtime's exit to flush, which follows at once.
  fwprintf(stderr, L"usage: Quillmere <friendly name> <clsid>\n");
}

void AnnounceReady() {
  printf("READY\n");
  // A controller reading a pipe must see the line now, not at exit.
  fflush(stdout);
}

int ReportFailure(HRESULT status) {
  printf("ERROR 0x%08X\n", static_cast<unsigned>(status));
  fflush(stdout);
  return 1;
}

void HoldUntilInputEnds() {
  // Not tested: a missing or invalid handle fails the first read, which ends
  // the hold just as the end of input does.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD count = 0;
  for (;;) {
    if (ReadFile(input, buffer, sizeof buffer, &count, nullptr)) {
      if (count > 0) continue;
      // A zero-length message is no end while the writer still holds the
      // pipe; each one is consumed by the read that returned it, so this
      // cannot spin. Other handle types end at a 0-byte read.
      if (GetFileType(input) == FILE_TYPE_PIPE &&
          PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, nullptr)) {
        continue;
      }
      return;
    }
    // The rest of a message longer than the buffer waits for the next read.
    if (GetLastError() != ERROR_MORE_DATA) return;
  }
}
