// Which timer the stream waits on: a high-resolution waitable timer, or a
// thread-pool timer where Windows refuses the flag. Wine's timers keep time
// either way, so the choice is shown here, with creation functions that
// refuse as Windows would, and each timer made is shown to fall due, to
// stay quiet once disarmed and once closed, and the waitable timer's
// handle to be closed with it.
#include <gtest/gtest.h>
#include <windows.h>

#include "CaseName.h"
#include "PlatformDeclarations.h"
#include "StreamTimer.h"

namespace {

using livesource::StreamTimer;

// What the stream asked for, as the last creation function saw it, and the
// timer it was given.
DWORD askedFlags = 0;
DWORD askedAccess = 0;
HANDLE made = nullptr;

HANDLE WINAPI Recorded(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access) {
  askedFlags = flags;
  askedAccess = access;
  made = CreateWaitableTimerExW(attributes, name, flags, access);
  return made;
}

// Windows before 10 1803: the flag is unknown.
HANDLE WINAPI RefusesTheFlag(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags,
                             DWORD access) {
  askedFlags = flags;
  askedAccess = access;
  if (flags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  made = CreateWaitableTimerExW(attributes, name, flags, access);
  return made;
}

HANDLE WINAPI OutOfResources(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD access) {
  askedFlags = flags;
  askedAccess = access;
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return nullptr;
}

HANDLE WINAPI AccessDenied(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD access) {
  askedFlags = flags;
  askedAccess = access;
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

struct TimerCase {
  const char* name;
  livesource::CreateTimerFunction create;
  HRESULT status;
  StreamTimer::Kind kind;  // when made
};

const TimerCase kTimerCases[] = {
    {"flag_taken", &Recorded, S_OK, StreamTimer::Kind::HighResolution},
    {"flag_refused_falls_back", &RefusesTheFlag, S_OK, StreamTimer::Kind::ThreadPool},
    // Only the flag's refusal falls back: anything else is the stream's failure.
    {"out_of_resources", &OutOfResources, HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES),
     StreamTimer::Kind::ThreadPool},
    {"access_denied", &AccessDenied, E_ACCESSDENIED, StreamTimer::Kind::ThreadPool},
};

void PrintTo(const TimerCase& row, std::ostream* out) {
  *out << row.name;
}

struct Fired {
  HANDLE event;
  volatile LONG count;
};

void OnDue(void* context) {
  Fired* fired = static_cast<Fired*>(context);
  InterlockedIncrement(&fired->count);
  SetEvent(fired->event);
}

class StreamTimerTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(StreamTimerTest, IsTheKindWindowsAllowsFallsDueAndLeavesNothing) {
  const TimerCase& row = GetParam();
  Fired fired = {CreateEventW(nullptr, FALSE, FALSE, nullptr), 0};
  ASSERT_NE(fired.event, nullptr);
  made = nullptr;
  {
    StreamTimer timer;
    askedFlags = askedAccess = 0;
    ASSERT_EQ(timer.Create(&OnDue, &fired, row.create), row.status);
    EXPECT_EQ(askedFlags, static_cast<DWORD>(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION));
    EXPECT_EQ(askedAccess, static_cast<DWORD>(TIMER_ALL_ACCESS));
    if (SUCCEEDED(row.status)) {
      EXPECT_EQ(timer.TimerKind(), row.kind);
      // Due in 20 ms: it comes once.
      ASSERT_EQ(timer.Arm(200000), S_OK);
      EXPECT_EQ(WaitForSingleObject(fired.event, 5000), WAIT_OBJECT_0) << "never fell due";
      Sleep(100);
      EXPECT_EQ(fired.count, 1);
      // Armed again and disarmed: it stays quiet past the due time.
      ASSERT_EQ(timer.Arm(2000000), S_OK);
      timer.Disarm();
      EXPECT_EQ(WaitForSingleObject(fired.event, 400), static_cast<DWORD>(WAIT_TIMEOUT));
      // And arming it again after that works as the first time did.
      ASSERT_EQ(timer.Arm(10000), S_OK);
      EXPECT_EQ(WaitForSingleObject(fired.event, 5000), WAIT_OBJECT_0);
      // Left armed: closing it stops it.
      ASSERT_EQ(timer.Arm(2000000), S_OK);
    }
  }
  const LONG afterClose = fired.count;
  EXPECT_EQ(WaitForSingleObject(fired.event, 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a callback after the timer went";
  EXPECT_EQ(fired.count, afterClose);
  EXPECT_EQ(made != nullptr,
            row.kind == StreamTimer::Kind::HighResolution && SUCCEEDED(row.status));
  DWORD flags = 0;
  if (made) EXPECT_FALSE(GetHandleInformation(made, &flags)) << "the timer's handle left open";
  CloseHandle(fired.event);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamTimerTest, ::testing::ValuesIn(kTimerCases), CaseName());

// The stream's own default: the system's CreateWaitableTimerExW, which a
// Windows 10 1803 or later and Wine take the flag of.
TEST(StreamTimerDefault, IsHighResolutionWhereTheSystemTakesTheFlag) {
  StreamTimer timer;
  ASSERT_EQ(timer.Create(&OnDue, nullptr), S_OK);
  EXPECT_EQ(timer.TimerKind(), StreamTimer::Kind::HighResolution);
}

}  // namespace
