#pragma once
#include <windows.h>

#include "feed/host/ConsumerServer.h"
#include "feed/host/FeedArguments.h"

// What the feed host says: lines on standard output, each flushed as it is
// written so that a controller reading a pipe sees it at once, and notes on
// standard error. Write errors are ignored, as the host's are. Until READY
// only the entry thread writes to standard output, and after it only the
// consumer server's thread (through Announcements).
namespace feed {

// The line that names the problem, then the usage line.
void PrintUsage(const ArgumentProblem& problem);
// The shared input's line, just before READY.
void AnnounceInput(const wchar_t* section, UINT32 bufferCount, UINT32 frameBytes);
// The type a consumer chose: its size and rate.
void AnnounceStreaming(UINT32 width, UINT32 height, UINT32 fps, bool nv12);
// At start, when the feed's size is no type of the camera's (OffersOwnSize).
void NoteOwnSizeNotOffered(UINT32 width, UINT32 height, UINT32 fps);
void AnnounceIdle();
// Returns the exit status for a failed start-up.
int ReportFailure(HRESULT status);
// After the ERROR line of a camera API the system lacks (CameraApi.h).
void NoteNoCameraApi(HRESULT status);
void NoteDroppedPartialFrame(UINT32 bytes, UINT32 frameBytes);

// READY, then STREAMING when a source attaches and IDLE when the last one
// goes; a refused request is no source of ours, and says nothing. The slot
// is served while the camera starts, since the platform may make and even
// start the source then: what happens before READY is said just after it,
// so that a controller always reads READY first.
class Announcements final : public ConsumerEvents {
 public:
  // READY, then STREAMING for the source attached by then, if one is.
  void AnnounceReady(const wchar_t* slotClsid);
  void Attached(const AttachRequest& request) override;
  void AllDetached() override;
  void Refused(HRESULT) override {}

 private:
  void AnnounceAttached(const AttachRequest& request);

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool ready_ = false;
  // Before READY: the last source attached, if it is still there.
  bool attached_ = false;
  AttachRequest request_ = {};
};

}  // namespace feed
