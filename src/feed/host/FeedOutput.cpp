// First, before windows.h, for the C runtime's own printf family (see
// src/host/ControlChannel.cpp).
#include <stdio.h>

#include "feed/host/FeedOutput.h"

#include "feed/FeedInput.h"

namespace feed {

void PrintUsage() {
  fwprintf(stderr,
           L"usage: QuillmereFeed [--input pipe|shared] <friendly name> "
           L"<bgra|rgba|bgr24|rgb24|gray|i420|nv12|yuy2> <width>x<height>\n");
}

void AnnounceInput(const wchar_t* section, UINT32 bufferCount, UINT32 frameBytes) {
  printf("%s %ls %u %u\n", kInputLineKeyword, section, bufferCount, frameBytes);
  fflush(stdout);
}

void AnnounceReady(const wchar_t* slotClsid) {
  printf("READY %ls\n", slotClsid);
  fflush(stdout);
}

void AnnounceStreaming(UINT32 width, UINT32 height, bool nv12) {
  printf("STREAMING %ux%u %s\n", width, height, nv12 ? "NV12" : "YUY2");
  fflush(stdout);
}

void Announcements::Attached(const AttachRequest& request) {
  AnnounceStreaming(request.width, request.height, request.fourcc == kFourccNv12);
}

void Announcements::AllDetached() {
  AnnounceIdle();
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
