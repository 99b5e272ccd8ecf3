// First, before windows.h, for the C runtime's own printf family (see
// src/host/ControlChannel.cpp).
#include <stdio.h>

#include "feed/host/FeedOutput.h"

#include "feed/FeedInput.h"
#include "feed/host/CameraApi.h"

namespace feed {

namespace {

// Writes the feed host's protocol lines with narrow printf to standard output and its wide
// explanatory notes to standard error. The free functions keep no state and print from their
// arguments alone. Announcements does keep state: an attach and the camera's start can come in
// either order, so under one lock the earlier is remembered and the later prints STREAMING.
void PrintLayoutNames(const wchar_t* separator) {
  for (size_t i = 0; const wchar_t* name = LayoutNameAt(i); ++i) {
    fwprintf(stderr, L"%ls%ls", i ? separator : L"", name);
  }
}

// Each kind fills only some of the problem's fields, so a case may read only those ArgumentProblem
// lists for it.
void PrintProblem(const ArgumentProblem& problem) {
  fwprintf(stderr, L"QuillmereFeed: ");
  switch (problem.kind) {
    case ArgumentProblem::None:
      break;
    case ArgumentProblem::Count:
      fwprintf(stderr,
               L"expected a friendly name, a format and a size, after --input pipe|shared if "
               L"given; got %u argument%ls",
               static_cast<unsigned>(problem.count), problem.count == 1 ? L"" : L"s");
      break;
    case ArgumentProblem::UnknownInput:
      fwprintf(stderr, L"unknown input \"%ls\": use pipe or shared", problem.argument);
      break;
    case ArgumentProblem::EmptyName:
      fwprintf(stderr, L"the friendly name must not be empty");
      break;
    case ArgumentProblem::LongName:
      fwprintf(stderr, L"the friendly name must be at most %u UTF-16 code units; it is %u",
               static_cast<unsigned>(kMaxFriendlyNameLength), static_cast<unsigned>(problem.count));
      break;
    case ArgumentProblem::UnknownFormat:
      fwprintf(stderr, L"unknown format \"%ls\": use one of ", problem.argument);
      PrintLayoutNames(L", ");
      break;
    case ArgumentProblem::SizeForm:
      fwprintf(stderr,
               L"the size \"%ls\" is not <width>x<height>[@<fps>]: decimal numbers with no "
               L"leading zero, the sides joined by a small x",
               problem.argument);
      break;
    case ArgumentProblem::SideRange:
      // The side is printed from its text, not as a number, so one too large for a UINT32 still
      // shows as typed. The precision stops it at length units: for 9000x720, digits at the 9 and
      // length 4 print 9000.
      fwprintf(stderr, L"the size \"%ls\": %ls must be from 1 to %u; it is %.*ls", problem.argument,
               problem.side, kMaxInputSide, static_cast<int>(problem.length), problem.digits);
      break;
    case ArgumentProblem::OddSide:
      fwprintf(stderr, L"the size \"%ls\": %ls must be even for %ls; it is %u", problem.argument,
               problem.side, problem.format, static_cast<unsigned>(problem.count));
      break;
    case ArgumentProblem::RateRange:
      fwprintf(stderr, L"the size \"%ls\": the rate must be from %u to %u; it is %.*ls",
               problem.argument, kMinFeedRate, kMaxFeedRate, static_cast<int>(problem.length),
               problem.digits);
      break;
  }
  fwprintf(stderr, L"\n");
}

}  // namespace

// An unknown format lists the layout names twice, first with commas in the problem line and then
// with bars in the usage.
void PrintUsage(const ArgumentProblem& problem) {
  PrintProblem(problem);
  fwprintf(stderr, L"usage: QuillmereFeed [--input pipe|shared] <friendly name> <");
  PrintLayoutNames(L"|");
  fwprintf(stderr, L"> <width>x<height>[@<fps>]\n");
}

void AnnounceInput(const wchar_t* section, UINT32 bufferCount, UINT32 frameBytes) {
  printf("%s %ls %u %u\n", kInputLineKeyword, section, bufferCount, frameBytes);
  fflush(stdout);
}

void NoteOwnSizeNotOffered(UINT32 width, UINT32 height, UINT32 fps) {
  fwprintf(stderr, L"QuillmereFeed: the camera offers no type of %ux%u, ", width, height);
  // Holds only for a size OffersOwnSize turned down, since whatever is not odd is called too
  // large. Oddness is tested first: 1281x720 is reported as odd.
  if (width % 2 || height % 2) {
    fwprintf(stderr, L"which is odd on a side");
  } else {
    fwprintf(stderr, L"which is larger than %ux%u either way up", kMaxOwnTypeLongSide,
             kMaxOwnTypeShortSide);
  }
  fwprintf(stderr, L": it offers 1280x720, 1920x1080 and 640x480 at %u", fps);
  // The default rate is named only when it differs from the feed's, so that no rate is listed
  // twice.
  if (fps != kDefaultFeedRate) fwprintf(stderr, L" and %u", kDefaultFeedRate);
  fwprintf(stderr,
           L" frames a second, NV12 and YUY2, and each frame is scaled to fit the one a consumer "
           L"chooses\n");
}

void AnnounceStreaming(UINT32 width, UINT32 height, UINT32 fps, bool nv12) {
  printf("STREAMING %ux%u@%u %s\n", width, height, fps, nv12 ? "NV12" : "YUY2");
  fflush(stdout);
}

// The lock is held across the printing, so an attach on another thread waits until READY is out
// and then prints for itself.
void Announcements::AnnounceReady(const wchar_t* slotClsid) {
  AcquireSRWLockExclusive(&lock_);
  printf("READY %ls\n", slotClsid);
  fflush(stdout);
  ready_ = true;
  if (attached_) AnnounceAttached(request_);
  ReleaseSRWLockExclusive(&lock_);
}

void Announcements::Attached(const AttachRequest& request) {
  AcquireSRWLockExclusive(&lock_);
  if (ready_) {
    AnnounceAttached(request);
  } else {
    // A second attach before READY overwrites the first, so one STREAMING line follows, for the
    // later request.
    attached_ = true;
    request_ = request;
  }
  ReleaseSRWLockExclusive(&lock_);
}

void Announcements::AllDetached() {
  AcquireSRWLockExclusive(&lock_);
  if (ready_) AnnounceIdle();
  // An attach and detach that both happen before READY cancel out: neither STREAMING nor IDLE is
  // printed.
  attached_ = false;
  ReleaseSRWLockExclusive(&lock_);
}

// Called with lock_ held, and must not take it again: an SRW lock is not recursive.
void Announcements::AnnounceAttached(const AttachRequest& request) {
  AnnounceStreaming(request.width, request.height, request.fps, request.fourcc == kFourccNv12);
}

void AnnounceIdle() {
  printf("IDLE\n");
  fflush(stdout);
}

// The cast prints the status as its unsigned bits: kAllSlotsTaken, from Win32 error 231, reads
// 0x800700E7. The 1 returned differs from wmain's 2 for bad arguments.
int ReportFailure(HRESULT status) {
  printf("ERROR 0x%08X\n", static_cast<unsigned>(status));
  fflush(stdout);
  return 1;
}

// Any status but kCameraApiDllMissing is described as the missing export, so callers must check
// for those two first.
void NoteNoCameraApi(HRESULT status) {
  fwprintf(stderr,
           L"QuillmereFeed: this Windows has no camera API (%ls): virtual cameras need "
           L"Windows 11, build 22000 or later\n",
           status == kCameraApiDllMissing ? L"no mfsensorgroup.dll"
                                          : L"mfsensorgroup.dll has no MFCreateVirtualCamera");
}

void NoteDroppedPartialFrame(UINT32 bytes, UINT32 frameBytes) {
  fwprintf(stderr, L"QuillmereFeed: input ended inside a frame; dropped its %u of %u bytes\n",
           bytes, frameBytes);
}

}  // namespace feed
