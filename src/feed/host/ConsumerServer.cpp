/*
 * Runs one thread that waits on the stop event, the consumers' reads and the listening pipe
 * instance, and turns each wake-up into a change of the consumer list. Start only prepares; Serve
 * does nothing until Open, then loops until Stop. While the thread runs, it alone changes the
 * list, so it reads the list without the lock and takes it exclusively just to change an entry or
 * attach a consumer, against readers in ForEachAttached. The ConsumerEvents calls are made outside
 * the lock.
 */
#include "feed/host/ConsumerServer.h"

#include <initializer_list>
#include <new>

#include "feed/host/SlotClaim.h"

namespace feed {

ConsumerServer::~ConsumerServer() {
  Stop();
}

HRESULT ConsumerServer::Start(DWORD slot, HANDLE firstInstance, ChannelSecurity* security,
                              HANDLE attached, const FeedOffer& offer, ConsumerEvents* events) {
  slot_ = slot;
  offer_ = offer;
  events_ = events;
  listening_ = firstInstance;
  security_ = security;
  attached_ = attached;
  open_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  connected_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // What was made before a failure, the first instance included, stays in the members for Stop to
  // close.
  if (!open_ || !stop_ || !connected_) return HRESULT_FROM_WIN32(GetLastError());
  thread_ = CreateThread(nullptr, 0, &ConsumerServer::Run, this, 0, nullptr);
  return thread_ ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

void ConsumerServer::Open() {
  SetEvent(open_);
}

// The thread must end first, since it uses the list and handles released below. A ConsumerEvents
// callback must not call this: it runs on that thread, which would wait for itself. A second call
// finds everything cleared and does nothing.
void ConsumerServer::Stop() {
  if (thread_) {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  while (count_ > 0) Remove(count_ - 1);
  if (listening_ != INVALID_HANDLE_VALUE) {
    if (connecting_) {
      CancelIoEx(listening_, &connect_);
      DWORD count = 0;
      // The system may write to connect_ until the cancelled connect has completed, so wait before
      // the handle is closed.
      GetOverlappedResult(listening_, &connect_, &count, TRUE);
      connecting_ = false;
    }
    CloseHandle(listening_);
    listening_ = INVALID_HANDLE_VALUE;
  }
  for (HANDLE* event : {&open_, &stop_, &connected_}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

DWORD WINAPI ConsumerServer::Run(void* self) {
  static_cast<ConsumerServer*>(self)->Serve();
  return 0;
}

// On S_OK connected_ is signalled already or will be when the pending connect completes, so Serve
// handles both alike; connecting_ is set only for the pending case.
HRESULT ConsumerServer::Listen() {
  for (;;) {
    connect_ = OVERLAPPED{};
    connect_.hEvent = connected_;
    ResetEvent(connected_);
    if (ConnectNamedPipe(listening_, &connect_)) {
      SetEvent(connected_);
      return S_OK;
    }
    switch (GetLastError()) {
      case ERROR_IO_PENDING:
        connecting_ = true;
        return S_OK;
      case ERROR_PIPE_CONNECTED:  // connected between create and connect
        SetEvent(connected_);
        return S_OK;
      case ERROR_NO_DATA:  // connected and gone again: listen afresh
        DisconnectNamedPipe(listening_);
        continue;
      default:
        return HRESULT_FROM_WIN32(GetLastError());
    }
  }
}

void ConsumerServer::Serve() {
  const HANDLE startOrStop[] = {stop_, open_};
  if (WaitForMultipleObjects(2, startOrStop, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  if (FAILED(Listen())) return;
  for (;;) {
    const DWORD timeout = CloseUnattached();
    // The consumers' reads before the next connection: a flood of
    // connections cannot hold back a request that has come.
    HANDLE waits[2 + kMaxConsumers] = {stop_};
    // With three consumers the array is stop, reads 0 to 2, connected: waking at index 2 means
    // consumer 1, at index 4 a connection. The lowest signalled index wins, so stop comes before
    // all else.
    for (DWORD i = 0; i < count_; ++i) waits[1 + i] = consumers_[i]->ReadDone();
    waits[1 + count_] = connected_;
    const DWORD woken = WaitForMultipleObjects(2 + count_, waits, FALSE, timeout);
    if (woken == WAIT_OBJECT_0) return;
    if (woken == WAIT_TIMEOUT) continue;
    if (woken >= WAIT_OBJECT_0 + 1 && woken < WAIT_OBJECT_0 + 1 + count_) {
      OnRead(woken - WAIT_OBJECT_0 - 1);
    } else if (woken == WAIT_OBJECT_0 + 1 + count_) {
      OnConnected();
    } else {
      return;  // a wait that fails would fail again
    }
  }
}

DWORD ConsumerServer::CloseUnattached() {
  const ULONGLONG now = GetTickCount64();
  ULONGLONG next = INFINITE;
  // Backwards, because Remove moves the last entry into the gap, and that entry has been looked at
  // already. With a window of 250 ms, an age of 100 leaves 150 to wait.
  for (DWORD i = count_; i-- > 0;) {
    const Consumer& consumer = *consumers_[i];
    if (consumer.IsAttached()) continue;
    const ULONGLONG age = now - consumer.connectedAt;
    if (age >= attachWithinMs_) {
      Remove(i);
    } else if (attachWithinMs_ - age < next) {
      next = attachWithinMs_ - age;
    }
  }
  return static_cast<DWORD>(next);
}

DWORD ConsumerServer::OldestUnattached() const {
  DWORD oldest = kMaxConsumers;
  for (DWORD i = 0; i < count_; ++i) {
    if (consumers_[i]->IsAttached()) continue;
    if (oldest == kMaxConsumers || consumers_[i]->connectedAt < consumers_[oldest]->connectedAt) {
      oldest = i;
    }
  }
  return oldest;
}

void ConsumerServer::OnConnected() {
  DWORD count = 0;
  // Only a pending connect has a result to fetch; otherwise Listen found the client connected
  // already.
  const bool connected = !connecting_ || GetOverlappedResult(listening_, &connect_, &count, FALSE);
  connecting_ = false;
  if (connected && count_ == kMaxConsumers) {
    // If all 32 entries are attached this returns kMaxConsumers, nothing is removed, and the
    // newcomer is disconnected below.
    const DWORD oldest = OldestUnattached();
    if (oldest < kMaxConsumers) Remove(oldest);
  }
  if (connected && count_ < kMaxConsumers) {
    // The instance becomes the consumer's; a new one listens in its place.
    Consumer* consumer = new (std::nothrow) Consumer(listening_, slot_);
    const HANDLE next = CreateSlotPipe(slot_, false, *security_);
    if (!consumer || next == INVALID_HANDLE_VALUE) {
      // Keep listening on this instance rather than lose the slot.
      delete consumer;
      if (next != INVALID_HANDLE_VALUE) CloseHandle(next);
      DisconnectNamedPipe(listening_);
    } else {
      listening_ = next;
      // A consumer joins the list only with its read pending, so Serve has a completion to wait
      // for on every entry.
      if (SUCCEEDED(consumer->SendOffer(offer_)) && SUCCEEDED(consumer->BeginRead())) {
        AcquireSRWLockExclusive(&lock_);
        consumers_[count_++] = consumer;
        ReleaseSRWLockExclusive(&lock_);
      } else {
        delete consumer;
      }
    }
  } else {
    DisconnectNamedPipe(listening_);
  }
  // The event is manual-reset: left signalled after a failure, it would wake Serve again and
  // again. Consumers already in the list are still served.
  if (FAILED(Listen())) ResetEvent(connected_);
}

void ConsumerServer::OnRead(DWORD index) {
  Consumer* consumer = consumers_[index];
  // Attaching maps the section, which the distributor may then write: the
  // lock keeps it from seeing a consumer half attached.
  AcquireSRWLockExclusive(&lock_);
  const Consumer::Outcome outcome = consumer->FinishRead();
  ReleaseSRWLockExclusive(&lock_);
  switch (outcome) {
    case Consumer::Outcome::Waiting:
      return;
    case Consumer::Outcome::Attached: {
      events_->Attached(consumer->Request());
      SetEvent(attached_);
      return;
    }
    case Consumer::Outcome::Refused:
      events_->Refused(consumer->Refusal());
      Remove(index);
      return;
    case Consumer::Outcome::Gone: {
      // Read before Remove deletes the consumer. A connection that never attached must not report
      // AllDetached when it goes.
      const bool wasAttached = consumer->IsAttached();
      Remove(index);
      if (wasAttached && AttachedCount() == 0) events_->AllDetached();
      return;
    }
  }
}

// Fills the gap with the last entry, so indexes do not survive a call: removing 1 of 4 moves entry
// 3 to 1. The delete comes after the lock is released, as the destructor may wait for a cancelled
// read and ForEachAttached can no longer reach the consumer.
void ConsumerServer::Remove(DWORD index) {
  AcquireSRWLockExclusive(&lock_);
  Consumer* consumer = consumers_[index];
  consumers_[index] = consumers_[--count_];
  consumers_[count_] = nullptr;
  ReleaseSRWLockExclusive(&lock_);
  delete consumer;
}

DWORD ConsumerServer::AttachedCount() const {
  DWORD attached = 0;
  for (DWORD i = 0; i < count_; ++i) attached += consumers_[i]->IsAttached() ? 1 : 0;
  return attached;
}

}  // namespace feed
