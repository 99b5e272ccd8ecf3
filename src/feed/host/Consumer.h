#pragma once
#include <windows.h>

#include "feed/FeedChannel.h"

namespace feed {

// One source on a connected instance of the slot's pipe: first the feed's
// offer, written to it, then its attach request, then the frame section it
// named, which this side writes, setting the frame event for each frame. A read
// stays pending on the pipe for as long as the source is there, so that
// its end, however it comes, completes the read.
class Consumer {
 public:
  // Takes the connected instance of the slot's pipe.
  Consumer(HANDLE pipe, DWORD slot);
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;
  ~Consumer();

  // Writes the offer (WriteMessageAtOnce); a source it cannot be written to
  // at once is given up.
  HRESULT SendOffer(const FeedOffer& offer);
  HRESULT BeginRead();
  // Signalled when the pending read completes.
  HANDLE ReadDone() const { return readDone_; }

  enum class Outcome { Waiting, Attached, Refused, Gone };
  // After ReadDone: attaches on a valid request, reads on, says the request
  // could not be taken (Refusal() says why), or says the source has gone
  // (or sent what no source sends).
  Outcome FinishRead();
  HRESULT Refusal() const { return refusal_; }

  bool IsAttached() const { return header_ != nullptr; }
  const AttachRequest& Request() const { return request_; }

  // The writing side of the section's exchange, once attached: publishing
  // stamps the frame and sets the source's event.
  BYTE* BackBuffer() const;
  void Publish();
  ULONGLONG lastFrame = 0;  // the input frame last published, 0 for none
  ULONGLONG connectedAt = GetTickCount64();

 private:
  HRESULT Attach();

  HANDLE pipe_;
  const DWORD slot_;
  HANDLE readDone_;
  OVERLAPPED overlapped_ = {};
  bool reading_ = false;
  AttachRequest request_ = {};
  HRESULT refusal_ = S_OK;
  HANDLE section_ = nullptr;
  SectionHeader* header_ = nullptr;
  UINT32 bufferStride_ = 0;
  HANDLE arrived_ = nullptr;
  LONG back_ = 0;
};

}  // namespace feed
