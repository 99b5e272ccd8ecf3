#pragma once
#include <windows.h>

#include "feed/host/ConsumerServer.h"
#include "feed/host/FeedArguments.h"

// What the feed host says: lines on standard output, each flushed as it is
// written so that a controller reading a pipe sees it at once, and notes on
// standard error. Write errors are ignored, as the host's are. After READY,
// only the consumer server's thread writes to standard output.
namespace feed {

// The line that names the problem, then the usage line.
void PrintUsage(const ArgumentProblem& problem);
// The shared input's line, just before READY.
void AnnounceInput(const wchar_t* section, UINT32 bufferCount, UINT32 frameBytes);
void AnnounceReady(const wchar_t* slotClsid);
// The type a consumer chose: its size and rate.
void AnnounceStreaming(UINT32 width, UINT32 height, UINT32 fps, bool nv12);
// At start, when the feed's size is no type of the camera's (OffersOwnSize).
void NoteOwnSizeNotOffered(UINT32 width, UINT32 height, UINT32 fps);
void AnnounceIdle();
// Returns the exit status for a failed start-up.
int ReportFailure(HRESULT status);
void NoteDroppedPartialFrame(UINT32 bytes, UINT32 frameBytes);

// STREAMING when a source attaches, IDLE when the last one goes; a refused
// request is no source of ours, and says nothing.
class Announcements final : public ConsumerEvents {
 public:
  void Attached(const AttachRequest& request) override;
  void AllDetached() override;
  void Refused(HRESULT) override {}
};

}  // namespace feed
