// Ctrl-C, Ctrl-Break and the console's closing, while a trial holds what it
// must give back: they end the trial early instead of the process. Ctrl-C
// and Ctrl-Break are answered at once, and the trial ends itself. A close,
// log-off or shut-down ends the process once the handler returns, within
// about 5 s of the event: the handler waits for the camera's removal first
// (CameraRemoved), then for the rest (the feed's slot) in what is left of
// kCloseWaitMs. One at a time in a process.
#pragma once

#include <windows.h>

// Inside the 5 s Windows gives a console program's close event.
constexpr DWORD kCloseWaitMs = 4000;
static_assert(kCloseWaitMs < 5000, "Windows ends the process 5 s after a close event");

class ConsoleInterruption {
 public:
  ConsoleInterruption();
  ConsoleInterruption(const ConsoleInterruption&) = delete;
  ConsoleInterruption& operator=(const ConsoleInterruption&) = delete;
  // After everything the trial made is gone.
  ~ConsoleInterruption();

 private:
  bool installed_ = false;
};

// Whether the console asked the trial to end.
bool Interrupted();

// The trial's camera is gone: a close may end the process from here on.
void CameraRemoved();

// What the handler does for a console event before it returns: nothing
// for Ctrl-C and Ctrl-Break; for the others, a wait for `cameraRemoved`,
// then for `finished`, both inside `budgetMs` in all.
void AwaitCleanup(DWORD event, HANDLE cameraRemoved, HANDLE finished, DWORD budgetMs);
