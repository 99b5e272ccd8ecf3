#pragma once
#include <windows.h>

// Input frames handed from the reading thread to the converting one,
// newest wins: three buffers through a FrameExchange, so the reader never
// waits for a conversion and a frame that arrives while another is being
// converted replaces any not yet taken. Allocated once, before reading.
namespace feed {

class FrameMailbox {
 public:
  FrameMailbox() = default;
  FrameMailbox(const FrameMailbox&) = delete;
  FrameMailbox& operator=(const FrameMailbox&) = delete;
  ~FrameMailbox();

  HRESULT Allocate(UINT32 frameBytes);
  UINT32 FrameBytes() const { return frameBytes_; }
  // Signalled after each publish.
  HANDLE NewFrame() const { return newFrame_; }

  // The reading side: the buffer to fill, and its hand-over.
  BYTE* WriterBuffer() const { return Buffer(writer_); }
  void Publish();

  // The converting side: the newest frame, or the one taken last when
  // nothing new came; null before the first.
  const BYTE* Take(bool* fresh);

 private:
  BYTE* Buffer(LONG index) const { return memory_ + static_cast<size_t>(index) * frameBytes_; }

  BYTE* memory_ = nullptr;
  UINT32 frameBytes_ = 0;
  HANDLE newFrame_ = nullptr;
  volatile LONG exchange_;
  LONG writer_;
  LONG reader_;
  bool taken_ = false;
};

}  // namespace feed
