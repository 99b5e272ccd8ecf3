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
  while (ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
  }
}
