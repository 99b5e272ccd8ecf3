#pragma once
#include <windows.h>

#include "FrameProducer.h"
#include "feed/ChannelSecurity.h"
#include "feed/FeedChannel.h"

namespace feed {

// A feed source's frames: while a run lasts, the producer attaches to its
// slot's feed host (see FeedChannel.h) and fills each frame with the newest
// one the host wrote, or the one before when nothing new came. Before the
// first frame, while no host serves the slot, and once the host has gone,
// it fills the slate.
//
// The producer offers the types the slot's feed host asks for, read from
// it once when the source is made (see FeedFormats.h). Its frames arrive:
// the stream waits on the attachment's frame event, which the host sets for
// each frame it publishes, and asks HasNewFrame.
//
// The frames never wait. Attaching is done on a thread-pool work item of
// the producer's own, at the start of a run and again at most twice a
// second while no host serves it, and the frames take what it made. No I/O
// is left pending on a thread that could end under it: the frame server's
// threads come and go, and on Windows a thread's end cancels the I/O it
// issued. A host that went is noticed at the next frame, by a look at the
// pipe that does not wait.
class FeedProducer final : public livesource::FrameProducer {
 public:
  explicit FeedProducer(DWORD slot);
  ~FeedProducer() override;
  // Makes the work item; before any other call.
  HRESULT Initialize();

  void StreamStarted(const livesource::VideoFormat& format) override;
  void StreamStopped() override;
  HRESULT FillFrame(ULONGLONG frame, const livesource::FramePlanes& planes,
                    const livesource::VideoFormat& format) override;
  DWORD OfferFormats(livesource::VideoFormat* formats, DWORD capacity) override;
  bool FramesArrive() const override { return true; }
  HANDLE ArrivalEvent() override;
  bool HasNewFrame(LONGLONG* madeAt) override;
  bool FilledNewFrame() const override { return filledNew_; }

 private:
  // One attach to a feed host: the pipe, whose end says the host has gone,
  // and the section the host writes.
  struct Attachment {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE section = nullptr;
    SectionHeader* header = nullptr;
    UINT32 bufferStride = 0;
    HANDLE arrived = nullptr;  // the frame event
  };

  static void CALLBACK OnAttachWork(PTP_CALLBACK_INSTANCE instance, void* self, PTP_WORK work);
  void AttachForTheRun();
  HRESULT Attach(const livesource::VideoFormat& format, Attachment* made);
  static HRESULT CreateSection(ChannelSecurity& security, DWORD slot, AttachRequest* request,
                               Attachment* made);
  static HRESULT CreateArrivalEvent(PSID owner, const wchar_t* section, Attachment* made);
  // Opens the slot's pipe as a source does, and reads the host's offer.
  HRESULT Connect(HANDLE* pipe, FeedOffer* offer) const;
  static HRESULT ReadOffer(HANDLE pipe, FeedOffer* offer);
  static void Close(Attachment* attachment);
  // Submits the work item unless it is under way or has an attach ready.
  void TryAttach();
  // Ends the run's attachments, the one in use and the one ready.
  void EndRun(bool running, const livesource::VideoFormat& format);
  bool HostStillThere() const;
  // Takes the attachment the work item made, when none is in use.
  void TakeReadyAttachment();
  void CopyFrame(const BYTE* frame, const livesource::FramePlanes& planes,
                 const livesource::VideoFormat& format) const;

  const DWORD slot_;
  PTP_WORK work_ = nullptr;

  // Shared between the frames and the work item, under lock_.
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool running_ = false;
  livesource::VideoFormat wanted_ = {};
  ULONGLONG run_ = 0;  // runs begun and ended: an attach for an earlier one is dropped
  bool attaching_ = false;
  Attachment ready_;
  // The work item's alone: it runs once at a time.
  bool pinned_ = false;
  OwnerSid owner_ = {};

  // The frames' alone.
  livesource::VideoFormat format_ = {};
  ULONGLONG lastAttempt_ = 0;
  Attachment current_;
  LONG held_ = 0;
  bool hasFrame_ = false;
  bool filledNew_ = false;
};

}  // namespace feed
