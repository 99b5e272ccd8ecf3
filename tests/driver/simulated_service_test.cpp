// The stand-in camera service as another process sees it: standin-cameras
// lists the cameras held right now, and a camera leaves the list when it is
// removed or its process ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "HostProcess.h"
#include "Journal.h"
#include "SimulatedPlatform.h"

namespace {

// The lister's lines, sorted: the order of a folder listing is not fixed.
std::vector<std::string> ListedCameras(const std::wstring& folder) {
  HostLaunch launch;
  launch.executable = DriverFolder() + L"standin-cameras.exe";
  launch.environment = {{L"STANDIN_CAMERAS", folder}};
  HostProcess lister;
  // EXPECT and not ASSERT, because ASSERT can be used only in a function that returns void; a
  // failure is recorded and the function goes on to return what it read.
  EXPECT_TRUE(lister.Start(launch)) << "CreateProcess error " << GetLastError();
  DWORD exitStatus = 1;
  EXPECT_TRUE(lister.WaitForExit(kWait, &exitStatus));
  EXPECT_EQ(exitStatus, 0u);
  std::vector<std::string> lines;
  const std::string output = lister.Output();
  // Only lines ended by CR LF count. For "a", CR LF, "b", CR LF, end is 1 and then 4, start moves
  // to 3 and then 6, and the next find ends the loop; an unended tail is dropped.
  for (size_t start = 0, end; (end = output.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(output.substr(start, end - start));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The line the lister should print for a host's camera. Both hosts' cameras are expected as
// camera1, so the process id and the name tell the lines apart.
std::string Listed(const HostProcess& host, const std::wstring& name) {
  return "process=" + std::to_string(host.ProcessId()) +
         " camera=camera1 friendlyName=" + JournalString(name) +
         " sourceId=" + JournalString(kClsid);
}

TEST(SimulatedService, ListsEachStartedCameraUntilItGoes) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its path with a backslash. The process id keeps test runs at the same time
  // out of each other's folder.
  const std::wstring folder =
      std::wstring(temp) + L"quillmere-cameras-" + std::to_wstring(GetCurrentProcessId());
  // The second name has quotes and a surrogate pair, one character in two units, to try the
  // escaping and the encoding on the way to the list.
  const std::vector<std::wstring> names = {L"Camera A", L"Camera \"B\" \xD83D\xDCF7"};
  TempJournal journals[2];
  HostProcess hosts[2];
  for (int i = 0; i < 2; ++i) {
    HostLaunch launch = SimulatedLaunch(Platform::CameraService, journals[i], {names[i], kClsid});
    launch.environment.emplace_back(L"STANDIN_CAMERAS", folder);
    ASSERT_TRUE(hosts[i].Start(launch)) << "CreateProcess error " << GetLastError();
    // The ready line must be in before the list is read, or the camera may not have been entered
    // yet.
    ASSERT_TRUE(hosts[i].WaitForLine(kWait));
    ASSERT_EQ(hosts[i].Output(), kReady);
  }
  std::vector<std::string> both = {Listed(hosts[0], names[0]), Listed(hosts[1], names[1])};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(ListedCameras(folder), both);

  // Removed as the host ends its hold.
  hosts[0].CloseInput();
  DWORD exitStatus = 1;
  ASSERT_TRUE(hosts[0].WaitForExit(kWait, &exitStatus));
  EXPECT_EQ(ListedCameras(folder), std::vector<std::string>{Listed(hosts[1], names[1])});

  // Gone with its process, though nothing removed it.
  ASSERT_TRUE(TerminateProcess(hosts[1].Process(), 9));
  ASSERT_TRUE(hosts[1].WaitForExit(kWait, &exitStatus));
  EXPECT_EQ(ListedCameras(folder), std::vector<std::string>{});
  // The journal stops short of the removal, which shows that the camera left the list with no
  // Remove call from the host.
  EXPECT_EQ(journals[1].Calls(), BeforeRemoval(CameraCalls(names[1], kClsid)));
  RemoveDirectoryW(folder.c_str());
}

// A status the stand-in cannot read fails its call with a status of its
// own, and the journal says which value it was, so that no test passes by
// running the success path by accident.
struct UnreadableCase {
  const char* name;
  std::wstring value;
  std::string journaled;
};

void PrintTo(const UnreadableCase& run, std::ostream* out) {
  *out << run.name;
}

class UnreadableStatusTest : public testing::TestWithParam<UnreadableCase> {};

constexpr HRESULT kUnreadable = static_cast<HRESULT>(0xE0000BAD);

// The host's input stays open here: the failed Start alone must make it print the error, remove
// the camera and end with status 1.
TEST_P(UnreadableStatusTest, FailsTheCallAndSaysWhy) {
  const UnreadableCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid});
  launch.environment.emplace_back(L"STANDIN_STATUS_Start", run.value);
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
  EXPECT_EQ(host.Output(), Error(kUnreadable));
  EXPECT_EQ(exitStatus, 1u);
  EXPECT_EQ(journal.Calls(), Journal({Create(), "STANDIN_STATUS_Start " + run.journaled,
                                      Start(kUnreadable), Remove(), kRelease}));
}

// The range is tried one past its ends: 0x100000000 is one more than 32 bits hold, and -2147483649
// is one below the least signed value. A value of 100 characters is journaled by its length, not
// its text.
const UnreadableCase kUnreadableValues[] = {
    {"Word", L"garbage", "value=\"garbage\" unreadable"},
    {"Empty", L"", "value=\"\" unreadable"},
    {"TrailingCharacters", L"12abc", "value=\"12abc\" unreadable"},
    {"LeadingSpace", L" 1", "value=\" 1\" unreadable"},
    {"PrefixOnly", L"0x", "value=\"0x\" unreadable"},
    {"MoreThan32Bits", L"0x100000000", "value=\"0x100000000\" unreadable"},
    {"BelowTheLeastStatus", L"-2147483649", "value=\"-2147483649\" unreadable"},
    {"MinusAlone", L"-", "value=\"-\" unreadable"},
    {"TooLongToRead", std::wstring(100, L'1'), "value of 100 units unreadable"},
};

INSTANTIATE_TEST_SUITE_P(SimulatedService, UnreadableStatusTest,
                         testing::ValuesIn(kUnreadableValues), CaseName());

// Every form of a whole number the stand-in takes.
TEST(SimulatedService, ReadsStatusesInCNotation) {
  // The prefix sets the base: 017 is octal, 1 * 8 + 7 = 15, and -2147467259 is the signed form of
  // 0x80004005, E_FAIL. 15 and S_FALSE are success codes, so the values cover both outcomes.
  const std::pair<std::wstring, HRESULT> values[] = {
      {L"0x800706BE", kRemoteCallFailed}, {L"-2147467259", E_FAIL}, {L"017", 15}, {L"1", S_FALSE}};
  for (const auto& [value, status] : values) {
    TempJournal journal;
    HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid});
    launch.environment.emplace_back(L"STANDIN_STATUS_MFCreateVirtualCamera", value);
    HostProcess host;
    ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
    // Closed at once, because after a success status the host would hold its camera until its
    // input ends.
    host.CloseInput();
    DWORD exitStatus = 0;
    ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
    // Only the first call is compared, as the calls after it depend on whether the status is a
    // failure.
    EXPECT_EQ(journal.Calls().at(0), Create(status)) << "value " << testing::PrintToString(value);
  }
}

// A delay in whole milliseconds holds the call back at least that long; any
// other value is journaled and holds nothing back.
TEST(SimulatedService, DelaysACallByTheMillisecondsGiven) {
  const Journal unreadable = {Create(), Start(), "STANDIN_DELAY_Remove unreadable", Remove(),
                              kRelease};
  // 4294967295 is the largest 32-bit number, which Sleep takes as INFINITE; here it must count as
  // unreadable and not hold the host for good.
  const std::pair<std::wstring, bool> values[] = {{L"1500", true},
                                                  {L"", false},
                                                  {L"soon", false},
                                                  {L"12abc", false},
                                                  {L" 1", false},
                                                  {L"-1", false},
                                                  {L"4294967295", false},
                                                  {L"99999999999", false},
                                                  {std::wstring(20, L'1'), false}};
  for (const auto& [value, readable] : values) {
    TempJournal journal;
    HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid});
    launch.environment.emplace_back(L"STANDIN_DELAY_Remove", value);
    HostProcess host;
    ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
    ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
    // Read before the input closes, since that is what leads to Remove; read later, the time could
    // miss part of the delay. Only a lower bound is checked, as a slow machine may add any amount.
    const ULONGLONG closed = GetTickCount64();
    host.CloseInput();
    DWORD exitStatus = 0;
    ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
    const std::string shown = testing::PrintToString(value);
    EXPECT_EQ(exitStatus, 0u) << shown;
    EXPECT_EQ(journal.Calls(), readable ? CameraCalls() : unreadable) << shown;
    if (readable) EXPECT_GE(GetTickCount64() - closed, 1500u) << shown;
  }
}

}  // namespace
