// Ctrl-C, Ctrl-Break and the console's closing, while a trial holds what it
// must give back: they end the trial early instead of the process, and the
// handler waits, up to 10 s, for the trial to give everything back before
// the process may end. One at a time in a process.
#pragma once

#include <windows.h>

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
