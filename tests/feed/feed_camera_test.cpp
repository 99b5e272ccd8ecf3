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

// The slot's CLSID from a READY line and nothing after it.
std::wstring ReadySlot(const std::string& output) {
  const std::string prefix = "READY ";
  if (output.compare(0, prefix.size(), prefix) != 0 || output.size() != prefix.size() + 38 + 2) {
    return {};
  }
  return std::wstring(output.begin() + prefix.size(), output.end() - 2);
}

// The platform may make the source while it starts the camera (the frame
// server may, while it publishes one), and the source takes its types from
// the feed host's offer then: the feed host answers on its slot before it
// starts the camera, so the source offers the feed's own size and rate
// first, not the standard types of a slot nobody serves.
TEST(FeedCameraStartTest, ASourceMadeWhileTheCameraStartsOffersTheFeedsOwnTypeFirst) {
  TempJournal journal;
  HostLaunch launch =
      SimulatedLaunch(Platform::CameraService, journal, {kName, L"bgra", L"1080x1920@60"});
  launch.executable = FeedHostPath();
  launch.environment.emplace_back(L"STANDIN_ACTIVATE_IN_START", FeedSourcePath());
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
  host.CloseInput();
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the feed host did not end";
  EXPECT_EQ(exitStatus, 0u);
  const std::wstring slot = ReadySlot(host.Output());
  ASSERT_FALSE(slot.empty()) << host.Output();
  EXPECT_EQ(journal.Calls(),
            (Journal{Create(kName, slot),
                     "camera1.ActivateInStart type=\"NV12 1080x1920@60\" -> 0x00000000", Start(),
                     Remove(), kRelease}));
  EXPECT_EQ(host.Errors(), "");
}

// An app may open the camera the moment it appears, while the start still
// runs: the feed host serves it then, but says READY first, and then
// STREAMING for a source still attached (IDLE may follow, as the camera's
// removal ends the stream); one that came and went before READY is not
// announced at all.
struct StreamInStartCase {
  const char* name;
  bool pastStart;
  std::string after;  // what follows READY
};

void PrintTo(const StreamInStartCase& run, std::ostream* out) {
  *out << run.name;
}

class FeedStreamInStartTest : public ::testing::TestWithParam<StreamInStartCase> {};

TEST_P(FeedStreamInStartTest, ReadyIsTheFirstLine) {
  TempJournal journal;
  HostLaunch launch =
      SimulatedLaunch(Platform::CameraService, journal, {kName, L"bgra", L"1080x1920@60"});
  launch.executable = FeedHostPath();
  launch.environment.emplace_back(L"STANDIN_ACTIVATE_IN_START", FeedSourcePath());
  // Long enough for the source to attach while the start still runs.
  launch.environment.emplace_back(L"STANDIN_STREAM_IN_START", L"1500");
  if (GetParam().pastStart) launch.environment.emplace_back(L"STANDIN_STREAM_PAST_START", L"1");
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
  // The STREAMING line, where one is to come, comes at once after READY.
  const ULONGLONG deadline = GetTickCount64() + 3000;
  while (!GetParam().after.empty() && host.Output().find("STREAMING") == std::string::npos &&
         GetTickCount64() < deadline) {
    Sleep(10);
  }
  host.CloseInput();
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the feed host did not end";
  EXPECT_EQ(exitStatus, 0u);
  const std::string output = host.Output();
  const size_t ready = output.find("\r\n") + 2;
  const std::wstring slot = ReadySlot(output.substr(0, ready));
  ASSERT_FALSE(slot.empty()) << output;
  const std::string after = output.substr(ready);
  EXPECT_TRUE(after == GetParam().after || after == GetParam().after + "IDLE\r\n") << output;
  EXPECT_EQ(journal.Calls(),
            (Journal{Create(kName, slot),
                     "camera1.ActivateInStart type=\"NV12 1080x1920@60\" streamed -> 0x00000000",
                     Start(), Remove(), kRelease}));
}

INSTANTIATE_TEST_SUITE_P(Table, FeedStreamInStartTest,
                         ::testing::Values(StreamInStartCase{"StillStreaming", true,
                                                             "STREAMING 1080x1920@60 NV12\r\n"},
                                           StreamInStartCase{"GoneBeforeReady", false, ""}),
                         CaseName());

// A system without the camera API: no mfsensorgroup.dll, or Windows 10's,
// which lacks MFCreateVirtualCamera. The feed host says so in its ERROR
// line, with the loader's own status for the case, and in words on
// standard error, before it has claimed a slot or called the platform.
struct NoCameraApiCase {
  const char* name;
  const wchar_t* layout;
  HRESULT reported;
  const char* missing;
};

void PrintTo(const NoCameraApiCase& run, std::ostream* out) {
  *out << run.name;
}

class FeedNoCameraApiTest : public ::testing::TestWithParam<NoCameraApiCase> {};

TEST_P(FeedNoCameraApiTest, IsAnErrorLineWithTheLoadersStatusAndAWordOnWindows11) {
  // Windows 11 has the camera API in System32, whatever is beside the host.
  if (!IsWine()) GTEST_SKIP() << "this system has its own camera API";
  TempJournal journal;
  HostLaunch launch;
  launch.executable = TestFolder() + GetParam().layout + L"\\QuillmereFeed.exe";
  launch.arguments = {kName, L"gray", L"2x2"};
  launch.environment.emplace_back(L"STANDIN_JOURNAL", journal.Path());
  launch.environment.emplace_back(L"STANDIN_CAMERAS", journal.CamerasFolder());
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the feed host did not end";
  EXPECT_EQ(exitStatus, 1u);
  EXPECT_EQ(host.Output(), Error(GetParam().reported));
  EXPECT_EQ(host.Errors(), std::string("QuillmereFeed: this Windows has no camera API (") +
                               GetParam().missing +
                               "): virtual cameras need Windows 11, build 22000 or later\r\n");
  EXPECT_EQ(journal.Calls(), Journal{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FeedNoCameraApiTest,
    ::testing::Values(NoCameraApiCase{"NoDll", L"feednocamera", static_cast<HRESULT>(0xC0000135),
                                      "no mfsensorgroup.dll"},
                      NoCameraApiCase{"Windows10", L"feedwindows10",
                                      static_cast<HRESULT>(0xC0000139),
                                      "mfsensorgroup.dll has no MFCreateVirtualCamera"}),
    CaseName());

// Start-up failing, with every stand-in: the slot is given up before the
// ERROR line, so that an app that reads the line may start another feed in
// it at once. The failing call is made slow, so that the test sees the
// slot's pipe first, and the line waits in an output with no room until
// the test has seen the pipe gone.
struct FailureCase {
  const char* name;
  const wchar_t* failing;
  HRESULT reported;
  // The calls, for the slot the feed host claimed.
  Journal (*calls)(const std::wstring& slot);
};

void PrintTo(const FailureCase& run, std::ostream* out) {
  *out << run.name;
}

class FeedFailureTest : public ::testing::TestWithParam<FailureCase> {};

constexpr DWORD kSlowStepMs = 3000;

// Whether a pipe of that name exists: one that has no instance listening
// is busy, not missing.
bool PipeExists(const wchar_t* name) {
  const HANDLE pipe =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_FILE_NOT_FOUND;
  CloseHandle(pipe);
  return true;
}

// The slot whose pipe comes first, or kSlotCount.
DWORD SlotServedWithin(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  do {
    for (DWORD slot = 0; slot < feed::kSlotCount; ++slot) {
      wchar_t name[feed::kPipeNameLength];
      feed::SlotPipeName(slot, name);
      if (PipeExists(name)) return slot;
    }
    Sleep(5);
  } while (GetTickCount64() < deadline);
  return feed::kSlotCount;
}

bool SlotGivenUpWithin(DWORD slot, DWORD timeoutMs) {
  wchar_t name[feed::kPipeNameLength];
  feed::SlotPipeName(slot, name);
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  do {
    if (!PipeExists(name)) return true;
    Sleep(5);
  } while (GetTickCount64() < deadline);
  return false;
}

TEST_P(FeedFailureTest, SlotIsGivenUpBeforeTheErrorLine) {
  if (!CanStandIn(Platform::Everything)) GTEST_SKIP() << "ole32 cannot be replaced here";
  const FailureCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::Everything, journal, {kName, L"gray", L"2x2"},
                                      {{run.failing, run.reported}});
  launch.executable = TestFolder() + L"feedplatform\\QuillmereFeed.exe";
  launch.environment.emplace_back(std::wstring(L"STANDIN_DELAY_") + run.failing,
                                  std::to_wstring(kSlowStepMs));
  launch.output = OutputMode::Held;
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();

  const DWORD slot = SlotServedWithin(kWait);
  ASSERT_LT(slot, feed::kSlotCount) << "no slot's pipe while the feed host started";
  const bool givenUp = SlotGivenUpWithin(slot, kSlowStepMs + 7000);
  host.ReleaseOutput();
  EXPECT_TRUE(givenUp) << "the slot's pipe was still there while the ERROR line waited";

  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the feed host did not end";
  EXPECT_EQ(host.Output(), Error(run.reported));
  EXPECT_EQ(host.Errors(), "");
  EXPECT_EQ(exitStatus, 1u);
  EXPECT_EQ(journal.Calls(), run.calls(feed::kSlotClsidStrings[slot]));
}

const FailureCase kFailureCases[] = {
    {"CoInitializeExFails", L"CoInitializeEx", kChangedMode,
     [](const std::wstring&) { return Journal{CoInitializeEx(kChangedMode)}; }},
    {"MFStartupFails", L"MFStartup", E_FAIL,
     [](const std::wstring&) {
       return Journal{CoInitializeEx(), MFStartup(E_FAIL), kCoUninitialize};
     }},
    {"CreateFails", L"MFCreateVirtualCamera", kClassNotRegistered,
     [](const std::wstring& slot) {
       return Journal{CoInitializeEx(), MFStartup(), Create(kName, slot, kClassNotRegistered),
                      MFShutdown(S_OK), kCoUninitialize};
     }},
    {"StartFails", L"Start", kRemoteCallFailed,
     [](const std::wstring& slot) {
       return Journal{CoInitializeEx(), MFStartup(), Create(kName, slot), Start(kRemoteCallFailed),
                      Remove(),         kRelease,    MFShutdown(S_OK),    kCoUninitialize};
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, FeedFailureTest, ::testing::ValuesIn(kFailureCases), CaseName());

}  // namespace
