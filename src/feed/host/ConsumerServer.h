#pragma once
#include <windows.h>

#include "feed/ChannelSecurity.h"
#include "feed/host/Consumer.h"

namespace feed {

// What the server tells its owner, from the server's thread.
class ConsumerEvents {
 public:
  virtual void Attached(const AttachRequest& request) = 0;
  // The last attached source has gone.
  virtual void AllDetached() = 0;
  // A source's request could not be taken (a request of another release,
  // or a section this side cannot open): the status, and the source is let go.
  virtual void Refused(HRESULT status) = 0;

 protected:
  ~ConsumerEvents() = default;
};

// Serves a claimed slot's pipe on a thread of its own: keeps one instance
// listening, takes each source that connects as a Consumer, announces
// STREAMING when one attaches and IDLE when the last attached one goes.
// The consumer list is shared with the frame distributor under a lock that
// only this process takes. What happens is told to a ConsumerEvents.
//
// Anyone the pipe admits may connect and say nothing. A source sends its
// request as soon as it connects, so a connection that has not attached
// within the attach window (kAttachWithinMs) is closed, and one that comes while the table is
// full takes the place of the oldest that has not attached: connections
// that never attach, however many, cannot keep a source out.
class ConsumerServer {
 public:
  static constexpr DWORD kMaxConsumers = 32;
  static constexpr ULONGLONG kAttachWithinMs = 250;

  // The window is the feed host's own; a test gives one long enough that
  // no connection's time runs out while it fills the table.
  explicit ConsumerServer(ULONGLONG attachWithinMs = kAttachWithinMs)
      : attachWithinMs_(attachWithinMs) {}
  ConsumerServer(const ConsumerServer&) = delete;
  ConsumerServer& operator=(const ConsumerServer&) = delete;
  ~ConsumerServer();

  // Takes the slot's first instance and starts the thread, which waits for
  // Open before it listens. `attached` is signalled when a consumer
  // attaches, so that it gets the current frame at once.
  // `offer` is written to every connection first.
  HRESULT Start(DWORD slot, HANDLE firstInstance, ChannelSecurity* security, HANDLE attached,
                const FeedOffer& offer, ConsumerEvents* events);
  void Open();
  // Ends the thread and closes every instance: the slot is free again.
  void Stop();

  // Calls `visit(consumer)` for each attached consumer, under the lock.
  template <typename Visit>
  void ForEachAttached(Visit visit) {
    AcquireSRWLockShared(&lock_);
    for (DWORD i = 0; i < count_; ++i) {
      if (consumers_[i]->IsAttached()) visit(*consumers_[i]);
    }
    ReleaseSRWLockShared(&lock_);
  }

 private:
  static DWORD WINAPI Run(void* self);
  void Serve();
  HRESULT Listen();
  void OnConnected();
  void OnRead(DWORD index);
  // Closes the connections whose time to attach is up; returns how long
  // until the next one's is, or INFINITE.
  DWORD CloseUnattached();
  // The oldest connection that has not attached, or kMaxConsumers.
  DWORD OldestUnattached() const;
  void Remove(DWORD index);
  DWORD AttachedCount() const;

  const ULONGLONG attachWithinMs_;
  DWORD slot_ = 0;
  FeedOffer offer_ = {};
  ChannelSecurity* security_ = nullptr;
  HANDLE attached_ = nullptr;
  ConsumerEvents* events_ = nullptr;
  HANDLE open_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE listening_ = INVALID_HANDLE_VALUE;
  HANDLE connected_ = nullptr;
  OVERLAPPED connect_ = {};
  bool connecting_ = false;
  SRWLOCK lock_ = SRWLOCK_INIT;
  Consumer* consumers_[kMaxConsumers] = {};
  DWORD count_ = 0;
};

}  // namespace feed
