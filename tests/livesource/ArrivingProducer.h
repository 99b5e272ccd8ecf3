#pragma once
// A producer whose frames arrive when the test publishes them, as a feed's
// do, for the stream's pace on arrival with every instant under the test's
// hand: when a frame was made, and a frame that lands between the stream's
// question (HasNewFrame) and its fill. Each frame is one grey level in
// every luma byte; the level before the first is 0. Its one format is NV12
// 64x48 at the rate it was made with.
#include <windows.h>

#include "FrameProducer.h"

class ArrivingProducer final : public livesource::FrameProducer {
 public:
  explicit ArrivingProducer(UINT32 fps);
  ~ArrivingProducer() override;
  ArrivingProducer(const ArrivingProducer&) = delete;
  ArrivingProducer& operator=(const ArrivingProducer&) = delete;

  // A new frame of `level`, made `age` (100 ns) before now on the
  // performance counter, and the arrival event set.
  void Publish(BYTE level, LONGLONG age = 0);
  // The next fill publishes a frame of `level` first: it lands after the
  // stream asked HasNewFrame and before it filled, whatever the timing.
  void PublishAtNextFill(BYTE level);
  // When the last frame published was made, on the performance counter.
  LONGLONG PublishedAt();

  void StreamStarted(const livesource::VideoFormat& format) override;
  void StreamStopped() override;
  HRESULT FillFrame(ULONGLONG frame, const livesource::FramePlanes& planes,
                    const livesource::VideoFormat& format) override;
  DWORD OfferFormats(livesource::VideoFormat* formats, DWORD capacity) override;
  bool FramesArrive() const override { return true; }
  HANDLE ArrivalEvent() override { return arrived_; }
  bool HasNewFrame(LONGLONG* madeAt) override;
  bool FilledNewFrame() const override { return filledNew_; }

 private:
  void PublishLocked(BYTE level, LONGLONG age);

  const UINT32 fps_;
  HANDLE arrived_;
  // The test's thread publishes while the stream's ask and fill.
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool fresh_ = false;
  BYTE newest_ = 0;
  LONGLONG publishedAt_ = 0;
  bool publishAtNextFill_ = false;
  BYTE nextFillLevel_ = 0;
  // The stream's alone, under its lock.
  BYTE shown_ = 0;
  bool filledNew_ = false;
};

// The source made by the live-source library around the next producer:
// it takes the producer, and `*made` names it while the source lives.
HRESULT CreateArrivingSource(UINT32 fps, IMFMediaSource** source, ArrivingProducer** made);
