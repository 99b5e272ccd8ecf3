#pragma once
#include <windows.h>

#include "feed/host/ConsumerServer.h"
#include "feed/host/FrameConverter.h"
#include "feed/host/FrameMailbox.h"

namespace feed {

// The converting thread: wakes for each new input frame, and when a
// consumer attaches, takes the newest frame from the mailbox and writes it,
// converted, into every attached consumer that does not have it yet. Input
// that arrives meanwhile waits in the mailbox, where newer frames replace
// it.
class FrameDistributor {
 public:
  FrameDistributor() = default;
  FrameDistributor(const FrameDistributor&) = delete;
  FrameDistributor& operator=(const FrameDistributor&) = delete;
  ~FrameDistributor();

  HRESULT Start(const InputFormat& format, FrameMailbox* mailbox, ConsumerServer* server);
  void Stop();

 private:
  static DWORD WINAPI Run(void* self);
  void Distribute();

  InputFormat format_ = {};
  FrameMailbox* mailbox_ = nullptr;
  ConsumerServer* server_ = nullptr;
  FrameConverter converter_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

}  // namespace feed
