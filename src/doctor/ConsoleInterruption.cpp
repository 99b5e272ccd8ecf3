#include "doctor/ConsoleInterruption.h"

namespace {

// The process's one handler's: made once, kept for the process's life, so
// that a handler still waiting never sees them closed.
HANDLE g_interrupted = nullptr;
HANDLE g_finished = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  SetEvent(g_interrupted);
  WaitForSingleObject(g_finished, 10000);
  return TRUE;
}

}  // namespace

ConsoleInterruption::ConsoleInterruption() {
  if (!g_interrupted) g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_finished) g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  installed_ = g_interrupted && g_finished && SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

ConsoleInterruption::~ConsoleInterruption() {
  if (g_finished) SetEvent(g_finished);
  if (installed_) SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

bool Interrupted() {
  return g_interrupted && WaitForSingleObject(g_interrupted, 0) == WAIT_OBJECT_0;
}
