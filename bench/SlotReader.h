#pragma once
// A reader of one slot's frames beside the feed host, for the feed's
// benchmarks: the source's own producer, filling a 2-D buffer.
#include <windows.h>
#include <mfapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FeedBench.h"
#include "feed/FeedSlots.h"
#include "feed/source/FeedProducer.h"

// The slot's frames taken as the source takes them, into a 2-D buffer of
// the size, by a producer of the benchmark's own beside the feed host.
class SlotReader {
 public:
  SlotReader(const CLSID& slot, UINT32 width, UINT32 height)
      : producer_(static_cast<DWORD>(std::max(0, feed::SlotOfClsid(slot)))),
        format_{livesource::PixelLayout::Nv12, width, height} {
    if (feed::SlotOfClsid(slot) < 0 || FAILED(producer_.Initialize()) ||
        FAILED(MFCreate2DMediaBuffer(width, height, MAKEFOURCC('N', 'V', '1', '2'), FALSE,
                                     &buffer_))) {
      return;
    }
    buffer_->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&planar_));
    if (planar_) producer_.StreamStarted(format_);
  }
  ~SlotReader() {
    if (planar_) {
      producer_.StreamStopped();
      planar_->Release();
    }
    if (buffer_) buffer_->Release();
  }
  bool Made() const { return planar_ != nullptr; }
  // Fills the buffer with the newest frame and gives the luma at its
  // centre; `took`, when given, is the fill's own time in ms.
  int Fill(double* took = nullptr) {
    BYTE* scan = nullptr;
    LONG pitch = 0;
    if (FAILED(planar_->Lock2D(&scan, &pitch))) return -1;
    const livesource::FramePlanes planes = {
        {scan, scan + static_cast<size_t>(pitch) * format_.height}, {pitch, pitch}, 0};
    const double before = Now();
    producer_.FillFrame(1, planes, format_);
    if (took) *took = (Now() - before) * 1000;
    const int centre = scan[static_cast<size_t>(format_.height / 2) * pitch + format_.width / 2];
    planar_->Unlock2D();
    return centre;
  }
  // Sends frames of `grey` with `send(frame)` until one reaches the slot,
  // for at most 6 s.
  template <typename Send>
  bool Arrive(BYTE grey, Send send) {
    const std::vector<BYTE> frame = Grey(format_.width, format_.height, grey);
    for (int i = 0; i < 300; ++i) {
      send(frame);
      Sleep(20);
      if (std::abs(Fill() - LumaOf(grey)) <= 2) return true;
    }
    return false;
  }

 private:
  feed::FeedProducer producer_;
  const livesource::VideoFormat format_;
  IMFMediaBuffer* buffer_ = nullptr;
  IMF2DBuffer* planar_ = nullptr;
};
