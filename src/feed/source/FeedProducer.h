#pragma once
#include <windows.h>

#include "FrameProducer.h"
#include "feed/FeedChannel.h"

namespace feed {

// A feed source's frames: while a run lasts, the producer attaches to its
// slot's feed host (see FeedChannel.h) and fills each frame with the newest
// one the host wrote, or the one before when nothing new came. Before the
// first frame, while no host serves the slot, and once the host has gone,
// it fills the slate. Nothing here waits: a missing host is tried again at
// most twice a second, from the frames themselves, and a host that went is
// noticed at the next frame, by a read that stays pending while it lives.
class FeedProducer final : public livesource::FrameProducer {
 public:
  explicit FeedProducer(DWORD slot);
  ~FeedProducer() override;

  void StreamStarted(const livesource::VideoFormat& format) override;
  void StreamStopped() override;
  HRESULT FillFrame(ULONGLONG frame, const livesource::FramePlanes& planes,
                    const livesource::VideoFormat& format) override;

 private:
  HRESULT Attach();
  HRESULT SendRequest(const AttachRequest& request);
  void Detach();
  bool HostStillThere() const;
  void CopyFrame(const BYTE* frame, const livesource::FramePlanes& planes,
                 const livesource::VideoFormat& format) const;

  const DWORD slot_;
  livesource::VideoFormat format_ = {};
  bool running_ = false;
  ULONGLONG lastAttempt_ = 0;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED hostGone_ = {};
  bool reading_ = false;
  BYTE unexpected_ = 0;
  HANDLE section_ = nullptr;
  SectionHeader* header_ = nullptr;
  UINT32 bufferStride_ = 0;
  LONG held_ = 0;
  bool hasFrame_ = false;
};

}  // namespace feed
