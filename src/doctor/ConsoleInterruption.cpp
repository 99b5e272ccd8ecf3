#include "doctor/ConsoleInterruption.h"

namespace {

// The process's one handler's: made once, kept for the process's life, so
// that a handler still waiting never sees them closed.
HANDLE g_interrupted = nullptr;
HANDLE g_cameraRemoved = nullptr;
HANDLE g_finished = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  SetEvent(g_interrupted);
  AwaitCleanup(event, g_cameraRemoved, g_finished, kCloseWaitMs);
  return TRUE;
}

}  // namespace

ConsoleInterruption::ConsoleInterruption() {
  if (!g_interrupted) g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_cameraRemoved) g_cameraRemoved = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_finished) g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  installed_ = g_interrupted && g_cameraRemoved && g_finished &&
               SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

ConsoleInterruption::~ConsoleInterruption() {
  if (g_finished) SetEvent(g_finished);
  if (installed_) SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

bool Interrupted() {
  return g_interrupted && WaitForSingleObject(g_interrupted, 0) == WAIT_OBJECT_0;
}

void CameraRemoved() {
  if (g_cameraRemoved) SetEvent(g_cameraRemoved);
}

void AwaitCleanup(DWORD event, HANDLE cameraRemoved, HANDLE finished, DWORD budgetMs) {
  // The trial ends itself, and the process with it, after Ctrl-C.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return;
  // The process ends when the handler returns: the camera first, since a
  // camera left behind outlives the doctor, then the rest while time
  // remains.
  const ULONGLONG until = GetTickCount64() + budgetMs;
  WaitForSingleObject(cameraRemoved, budgetMs);
  const ULONGLONG now = GetTickCount64();
  if (now < until) WaitForSingleObject(finished, static_cast<DWORD>(until - now));
}
