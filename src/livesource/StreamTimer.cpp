#include "StreamTimer.h"

#include "PlatformDeclarations.h"

namespace livesource {
namespace {

HRESULT LastErrorStatus() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

HRESULT StreamTimer::Create(void (*callback)(void* context), void* context,
                            CreateTimerFunction createTimer) {
  callback_ = callback;
  context_ = context;
  // A synchronization timer: the wait that sees it due also resets it.
  waitable_ =
      createTimer(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (waitable_) {
    wait_ = CreateThreadpoolWait(&StreamTimer::OnWaitDone, this, nullptr);
    if (!wait_) {
      const HRESULT hr = LastErrorStatus();
      CloseHandle(waitable_);
      waitable_ = nullptr;
      return hr;
    }
    kind_ = Kind::HighResolution;
    return S_OK;
  }
  // Only a Windows that does not know the flag falls back.
  if (GetLastError() != ERROR_INVALID_PARAMETER) return LastErrorStatus();
  poolTimer_ = CreateThreadpoolTimer(&StreamTimer::OnTimerDue, this, nullptr);
  if (!poolTimer_) return LastErrorStatus();
  kind_ = Kind::ThreadPool;
  return S_OK;
}

HRESULT StreamTimer::Arm(LONGLONG wait) {
  // Negative: relative to now, in 100 ns units.
  LARGE_INTEGER due;
  due.QuadPart = -wait;
  if (waitable_) {
    // Setting the timer also resets it, so a due time passed before cannot
    // satisfy the wait.
    if (!SetWaitableTimer(waitable_, &due, 0, nullptr, nullptr, FALSE)) return LastErrorStatus();
    SetThreadpoolWait(wait_, waitable_, nullptr);
    return S_OK;
  }
  if (!poolTimer_) return E_UNEXPECTED;
  FILETIME relative;
  relative.dwLowDateTime = static_cast<DWORD>(due.LowPart);
  relative.dwHighDateTime = static_cast<DWORD>(due.HighPart);
  SetThreadpoolTimer(poolTimer_, &relative, 0, 0);
  return S_OK;
}

void StreamTimer::Disarm() {
  if (wait_) {
    SetThreadpoolWait(wait_, nullptr, nullptr);
    CancelWaitableTimer(waitable_);
  }
  if (poolTimer_) SetThreadpoolTimer(poolTimer_, nullptr, 0, 0);
}

void StreamTimer::Close() {
  Disarm();
  // A callback under way uses the timer's owner until it returns; the
  // handle goes only once no wait can be on it.
  if (wait_) {
    WaitForThreadpoolWaitCallbacks(wait_, TRUE);
    CloseThreadpoolWait(wait_);
    wait_ = nullptr;
  }
  if (waitable_) {
    CloseHandle(waitable_);
    waitable_ = nullptr;
  }
  if (poolTimer_) {
    WaitForThreadpoolTimerCallbacks(poolTimer_, TRUE);
    CloseThreadpoolTimer(poolTimer_);
    poolTimer_ = nullptr;
  }
}

void CALLBACK StreamTimer::OnWaitDone(PTP_CALLBACK_INSTANCE, void* self, PTP_WAIT, TP_WAIT_RESULT) {
  const StreamTimer* timer = static_cast<const StreamTimer*>(self);
  timer->callback_(timer->context_);
}

void CALLBACK StreamTimer::OnTimerDue(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
  const StreamTimer* timer = static_cast<const StreamTimer*>(self);
  timer->callback_(timer->context_);
}

}  // namespace livesource
