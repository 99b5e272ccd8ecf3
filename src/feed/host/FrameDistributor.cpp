/*
 * Runs one thread that sleeps until it is woken for a frame or told to stop, then converts the
 * newest frame straight into the back buffer of each consumer that lacks it. Frames are numbered
 * as they are taken and each consumer keeps the last number it was given, so a wake without a new
 * frame skips those already served. The mailbox and server are borrowed and must outlive the
 * thread.
 */
#include "feed/host/FrameDistributor.h"

#include "feed/host/FrameStamps.h"

namespace feed {

FrameDistributor::~FrameDistributor() {
  Stop();
}

HRESULT FrameDistributor::Start(const InputFormat& format, FrameMailbox* mailbox,
                                ConsumerServer* server) {
  format_ = format;
  mailbox_ = mailbox;
  server_ = server;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_) return HRESULT_FROM_WIN32(GetLastError());
  thread_ = CreateThread(nullptr, 0, &FrameDistributor::Run, this, 0, nullptr);
  return thread_ ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// The thread waits on stop_, so it must have ended before that handle is closed. A second call
// finds both handles null and does nothing.
void FrameDistributor::Stop() {
  if (thread_) {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
}

DWORD WINAPI FrameDistributor::Run(void* self) {
  static_cast<FrameDistributor*>(self)->Distribute();
  return 0;
}

void FrameDistributor::Distribute() {
  ULONGLONG frameNumber = 0;
  // stop_ comes first because the lowest signalled index is returned, so a steady stream of frames
  // cannot hold off a stop.
  const HANDLE waits[] = {stop_, mailbox_->NewFrame()};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    bool fresh = false;
    const BYTE* frame = mailbox_->Take(&fresh);
    if (!frame) continue;
    if (fresh) {
      ++frameNumber;
      StampFrame(FrameStage::Woke, frame);
    }
    server_->ForEachAttached([&](Consumer& consumer) {
      if (consumer.lastFrame == frameNumber) return;
      const AttachRequest& request = consumer.Request();
      const bool nv12 = request.fourcc == kFourccNv12;
      BYTE* back = consumer.BackBuffer();
      OutputFrame output = {
          nv12,
          request.width,
          request.height,
          {back, nv12 ? back + static_cast<size_t>(request.width) * request.height : nullptr},
          {static_cast<int>(nv12 ? request.width : request.width * 2),
           static_cast<int>(nv12 ? request.width : 0)}};
      // A frame that cannot be converted is not published; the consumer
      // keeps the one before.
      if (SUCCEEDED(converter_.Convert(format_, frame, output))) {
        StampFrame(FrameStage::Converted, frame);
        consumer.Publish();
        StampFrame(FrameStage::Published, frame);
      }
      // Set after a failed conversion too, so that the same frame is not tried again at the next
      // wake.
      consumer.lastFrame = frameNumber;
    });
  }
}

}  // namespace feed
