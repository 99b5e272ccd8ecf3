#pragma once
#include <windows.h>

#include "feed/host/InputSection.h"

// Input frames handed to the converting thread, newest wins: three buffers
// through a FrameExchange, so the writer never waits for a conversion and a
// frame that arrives while another is being converted replaces any not yet
// taken. Either the feed host's own memory, which its reading thread fills
// from standard input, or the shared input's section, which the app fills.
// Set up once, before any frame.
namespace feed {

class FrameMailbox {
 public:
  FrameMailbox() = default;
  FrameMailbox(const FrameMailbox&) = delete;
  FrameMailbox& operator=(const FrameMailbox&) = delete;
  ~FrameMailbox();

  HRESULT Allocate(UINT32 frameBytes);
  // The app writes the section's buffers and word; it must outlive this.
  void Share(const InputSection& section, UINT32 frameBytes);
  UINT32 FrameBytes() const { return frameBytes_; }
  // Signalled after each publish.
  HANDLE NewFrame() const { return newFrame_; }

  // The reading side, for the feed host's own memory: the buffer to fill,
  // and its hand-over.
  BYTE* WriterBuffer() const { return Buffer(writer_); }
  void Publish();

  // The converting side: the newest frame, or the one taken last when
  // nothing new came; null before the first.
  const BYTE* Take(bool* fresh);

 private:
  BYTE* Buffer(LONG index) const { return memory_ + static_cast<size_t>(index) * stride_; }

  BYTE* memory_ = nullptr;  // the first buffer, in our memory or the section
  size_t stride_ = 0;
  bool owned_ = false;
  UINT32 frameBytes_ = 0;
  HANDLE newFrame_ = nullptr;
  volatile LONG* exchange_ = &ownExchange_;
  volatile LONG ownExchange_;
  LONG writer_;
  LONG reader_;
  bool taken_ = false;
};

}  // namespace feed
