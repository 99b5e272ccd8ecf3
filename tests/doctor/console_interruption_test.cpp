// What the console handler waits for before it returns, and for how long:
// nothing after Ctrl-C, which the trial answers by ending itself; after a
// close, the camera's removal first and then the rest, inside a budget
// that Windows' 5 s for a close event holds (ConsoleInterruption.h). Wine
// does not end a process after its close event, so only this shows it.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>

#include "CaseName.h"
#include "doctor/ConsoleInterruption.h"

namespace {

constexpr DWORD kNever = INFINITE;

struct CleanupRow {
  const char* name;
  DWORD event;
  DWORD cameraRemovedAtMs;  // kNever: not removed
  DWORD finishedAtMs;
  DWORD budgetMs;
  DWORD atLeastMs;  // it waited this long at least
  DWORD withinMs;   // and returned within this, generously
};

void PrintTo(const CleanupRow& row, std::ostream* out) {
  *out << row.name;
}

struct Later {
  HANDLE event;
  DWORD ms;
};

DWORD WINAPI SetLater(void* context) {
  const Later* later = static_cast<const Later*>(context);
  Sleep(later->ms);
  SetEvent(later->event);
  return 0;
}

class Cleanup : public testing::TestWithParam<CleanupRow> {};

TEST_P(Cleanup, WaitsForTheCameraThenTheRestInsideTheBudget) {
  const CleanupRow& row = GetParam();
  const HANDLE cameraRemoved = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(cameraRemoved && finished);
  Later camera = {cameraRemoved, row.cameraRemovedAtMs};
  Later rest = {finished, row.finishedAtMs};
  HANDLE threads[2] = {};
  if (row.cameraRemovedAtMs != kNever)
    threads[0] = CreateThread(nullptr, 0, SetLater, &camera, 0, nullptr);
  if (row.finishedAtMs != kNever)
    threads[1] = CreateThread(nullptr, 0, SetLater, &rest, 0, nullptr);
  const ULONGLONG start = GetTickCount64();
  AwaitCleanup(row.event, cameraRemoved, finished, row.budgetMs);
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_GE(waited, row.atLeastMs);
  EXPECT_LT(waited, row.withinMs);
  for (const HANDLE thread : threads) {
    if (!thread) continue;
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
  CloseHandle(cameraRemoved);
  CloseHandle(finished);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Cleanup,
    testing::Values(
        CleanupRow{"CtrlCWaitsForNothing", CTRL_C_EVENT, kNever, kNever, 10000, 0, 2000},
        CleanupRow{"CtrlBreakWaitsForNothing", CTRL_BREAK_EVENT, kNever, kNever, 10000, 0, 2000},
        CleanupRow{"CloseWaitsForTheCameraThoughTheRestIsDone", CTRL_CLOSE_EVENT, 400, 0, 10000,
                   350, 3000},
        CleanupRow{"CloseWaitsForTheRestAfterTheCamera", CTRL_CLOSE_EVENT, 0, 400, 10000, 350,
                   3000},
        CleanupRow{"CloseGivesUpOnTheCameraAtTheBudget", CTRL_CLOSE_EVENT, kNever, 0, 500, 450,
                   3000},
        CleanupRow{"CloseGivesUpOnTheRestAtTheBudget", CTRL_CLOSE_EVENT, 0, kNever, 500, 450, 3000},
        CleanupRow{"LogoffAsClose", CTRL_LOGOFF_EVENT, kNever, kNever, 500, 450, 3000},
        CleanupRow{"ShutdownAsClose", CTRL_SHUTDOWN_EVENT, kNever, kNever, 500, 450, 3000}),
    CaseName());

}  // namespace
