// First, before windows.h, for the C runtime's own printf family (see
// src/host/ControlChannel.cpp).
#include <stdio.h>

#include "feed/host/FeedOutput.h"

namespace feed {

void PrintUsage() {
  fwprintf(stderr,
           L"usage: QuillmereFeed <friendly name> <bgra|rgba|bgr24|rgb24|gray|i420|nv12|yuy2> "
           L"<width>x<height>\n");
}

void AnnounceReady(const wchar_t* slotClsid) {
  printf("READY %ls\n", slotClsid);
  fflush(stdout);
}

void AnnounceStreaming(UINT32 width, UINT32 height, bool nv12) {
  printf("STREAMING %ux%u %s\n", width, height, nv12 ? "NV12" : "YUY2");
  fflush(stdout);
}

void AnnounceIdle() {
  printf("IDLE\n");
  fflush(stdout);
}

int ReportFailure(HRESULT status) {
  printf("ERROR 0x%08X\n", static_cast<unsigned>(status));
  fflush(stdout);
  return 1;
}

void NoteDroppedPartialFrame(UINT32 bytes, UINT32 frameBytes) {
  fwprintf(stderr, L"QuillmereFeed: input ended inside a frame; dropped its %u of %u bytes\n",
           bytes, frameBytes);
}

}  // namespace feed
