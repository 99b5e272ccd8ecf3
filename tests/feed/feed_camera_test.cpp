// The feed host's camera over the stand-in camera service: Quillmere.exe's
// calls in Quillmere.exe's order, on the feed host's entry thread, with the
// failing call's status in the ERROR line and the same exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "FeedFixture.h"
#include "SimulatedPlatform.h"
#include "feed/FeedSlots.h"

namespace {

struct CameraCase {
  const char* name;
  Statuses statuses;
  HRESULT reported;  // S_OK: READY, and the camera held until the input ends
  DWORD exitStatus;
  // The camera calls, for the slot the feed host claimed.
  Journal (*calls)(const std::wstring& slot);
};

void PrintTo(const CameraCase& run, std::ostream* out) {
  *out << run.name;
}

class FeedCameraTest : public ::testing::TestWithParam<CameraCase> {};

TEST_P(FeedCameraTest, MakesTheHostsCallsAndReportsAsTheHostDoes) {
  const CameraCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch =
      SimulatedLaunch(Platform::CameraService, journal, {kName, L"gray", L"2x2"}, run.statuses);
  launch.executable = FeedHostPath();
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
  host.CloseInput();
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the feed host did not end";

  const Journal calls = journal.Calls();
  const wchar_t* claimed = nullptr;
  for (const wchar_t* slot : feed::kSlotClsidStrings) {
    if (run.calls(slot) == calls) claimed = slot;
  }
  ASSERT_NE(claimed, nullptr) << "calls for no slot: " << ::testing::PrintToString(calls);
  const std::wstring slot = claimed;
  const std::string ready = "READY " + std::string(slot.begin(), slot.end()) + "\r\n";
  EXPECT_EQ(host.Output(), run.reported == S_OK ? ready : Error(run.reported));
  EXPECT_EQ(host.Errors(), "");
  EXPECT_EQ(exitStatus, run.exitStatus);
  ExpectAllOnThread(journal, host.MainThreadId());
}

const CameraCase kCameraCases[] = {
    {"GoodRun", {}, S_OK, 0, [](const std::wstring& slot) { return CameraCalls(kName, slot); }},
    {"CreateFails",
     {{L"MFCreateVirtualCamera", kClassNotRegistered}},
     kClassNotRegistered,
     1,
     [](const std::wstring& slot) { return Journal{Create(kName, slot, kClassNotRegistered)}; }},
    {"StartFails",
     {{L"Start", kRemoteCallFailed}},
     kRemoteCallFailed,
     1,
     [](const std::wstring& slot) {
       return Journal{Create(kName, slot), Start(kRemoteCallFailed), Remove(), kRelease};
     }},
    {"StartAndItsRemovalFail",
     {{L"Start", kRemoteCallFailed}, {L"Remove", kAccessDenied}},
     kRemoteCallFailed,
     1,
     [](const std::wstring& slot) {
       return Journal{Create(kName, slot), Start(kRemoteCallFailed), Remove(kAccessDenied),
                      kRelease};
     }},
    {"RemovalFailsAfterTheHold",
     {{L"Remove", kAccessDenied}},
     S_OK,
     1,
     [](const std::wstring& slot) {
       return Journal{Create(kName, slot), Start(), Remove(kAccessDenied), kRelease};
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, FeedCameraTest, ::testing::ValuesIn(kCameraCases), CaseName());

}  // namespace
