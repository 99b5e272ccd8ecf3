#pragma once
#include <windows.h>

namespace livesource {

// How a waitable timer is made: CreateWaitableTimerExW's signature, so that
// a test can hand in one that refuses the flag.
using CreateTimerFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name,
                                            DWORD flags, DWORD access);

// The stream's one timer, which calls `callback` on a thread-pool thread
// once each time it falls due.
//
// The frame server's process keeps Windows' default timer resolution
// (commonly 15.6 ms), and thread-pool timers there are rounded to it: at 60
// or 120 frames a second that is a frame or two late. So the timer is a
// high-resolution waitable timer, waited on by a thread-pool wait; where
// Windows refuses the flag (before Windows 10 1803, with
// ERROR_INVALID_PARAMETER) it is a thread-pool timer, as precise as that
// Windows gives.
class StreamTimer {
 public:
  enum class Kind { HighResolution, ThreadPool };

  StreamTimer() = default;
  ~StreamTimer() { Close(); }
  StreamTimer(const StreamTimer&) = delete;
  StreamTimer& operator=(const StreamTimer&) = delete;

  // Makes the timer, high-resolution unless `createTimer` refuses the flag;
  // any other failure is returned.
  HRESULT Create(void (*callback)(void* context), void* context,
                 CreateTimerFunction createTimer = &CreateWaitableTimerExW);
  Kind TimerKind() const { return kind_; }
  // Falls due `wait` (100 ns units, 1 or more) from now, replacing any due
  // time set before.
  HRESULT Arm(LONGLONG wait);
  // Falls due no more; a callback already under way still runs.
  void Disarm();
  // Disarms, waits for any callback under way, and lets go of everything.
  void Close();

 private:
  static void CALLBACK OnWaitDone(PTP_CALLBACK_INSTANCE instance, void* self, PTP_WAIT wait,
                                  TP_WAIT_RESULT result);
  static void CALLBACK OnTimerDue(PTP_CALLBACK_INSTANCE instance, void* self, PTP_TIMER timer);

  void (*callback_)(void* context) = nullptr;
  void* context_ = nullptr;
  Kind kind_ = Kind::ThreadPool;
  // High resolution: the waitable timer and the wait on it.
  HANDLE waitable_ = nullptr;
  PTP_WAIT wait_ = nullptr;
  // Otherwise.
  PTP_TIMER poolTimer_ = nullptr;
};

}  // namespace livesource
