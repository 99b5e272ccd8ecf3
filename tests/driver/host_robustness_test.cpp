// The host when the world misbehaves: dying controllers, broken streams,
// floods, arguments at the platform's limits, many hosts at once, and many
// runs in a row. Each case checks the output bytes, the exit status, and that
// the camera was created, started, removed and released exactly once.
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "Flood.h"
#include "HostProcess.h"
#include "Journal.h"
#include "SimulatedPlatform.h"

namespace {

// Starts the host over the stand-in camera service and waits for its line.
// Call it in ASSERT_NO_FATAL_FAILURE: a host that did not start ends the case.
void StartHolding(HostProcess& host, const HostLaunch& launch) {
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
  ASSERT_EQ(host.Output(), kReady);
}

void ExpectCleanEnd(HostProcess& host, const TempJournal& journal, const Journal& calls) {
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
  EXPECT_EQ(host.Output(), kReady);
  EXPECT_EQ(host.Errors(), "");
  EXPECT_EQ(exitStatus, 0u);
  EXPECT_EQ(journal.Calls(), calls);
  ExpectAllOnThread(journal, host.MainThreadId());
}

TEST(Robustness, HostEndsWhenItsControllerIsKilled) {
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal,
                                      {HostExecutable(Platform::CameraService), kName, kClsid});
  launch.executable = DriverFolder() + L"hold_controller.exe";
  HostProcess controller;
  ASSERT_TRUE(controller.Start(launch)) << "CreateProcess error " << GetLastError();
  ASSERT_TRUE(controller.WaitForLine(kWait)) << "no status line";
  ASSERT_EQ(controller.Output(), kReady);

  std::string report;
  for (int i = 0; i < 200 && (report = controller.Errors()).find('\n') == std::string::npos; ++i) {
    Sleep(50);
  }
  unsigned long hostId = 0;
  ASSERT_EQ(sscanf(report.c_str(), "HOST %lu", &hostId), 1) << report;
  const HANDLE host = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hostId);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(WaitForSingleObject(host, 250), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(journal.Calls(), BeforeRemoval(CameraCalls()));

  ASSERT_TRUE(TerminateProcess(controller.Process(), 9));
  EXPECT_EQ(WaitForSingleObject(host, 2000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the host must end within 2 s of its controller";
  DWORD exitStatus = 0xDEAD;
  GetExitCodeProcess(host, &exitStatus);
  CloseHandle(host);
  DWORD controllerStatus = 0;
  ASSERT_TRUE(controller.WaitForExit(kWait, &controllerStatus));
  EXPECT_EQ(exitStatus, 0u);
  EXPECT_EQ(controller.Output(), kReady);
  // The controller's own report is all there is: the host wrote nothing.
  EXPECT_EQ(controller.Errors(), "HOST " + std::to_string(hostId) + "\r\n");
  EXPECT_EQ(journal.Calls(), CameraCalls());
}

// A standard stream that cannot be written changes nothing but what arrives.
struct StreamCase {
  const char* name;
  std::vector<std::wstring> arguments;
  OutputMode output;
  OutputMode errors;
  std::string expectedOutput;
  DWORD exitStatus;
  Journal journal;
};

void PrintTo(const StreamCase& run, std::ostream* out) {
  *out << run.name;
}

class StreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, RunGoesOnAsIfWritten) {
  const StreamCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, run.arguments);
  launch.output = run.output;
  launch.errors = run.errors;
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  if (!run.journal.empty()) {
    // With no status line to wait for, the journal shows when the camera started.
    for (int i = 0; i < 200 && journal.Calls().size() < 2; ++i) Sleep(50);
    EXPECT_TRUE(host.StillRunningAfter(250));
    EXPECT_EQ(journal.Calls(), BeforeRemoval(run.journal));
  }
  host.CloseInput();
  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
  EXPECT_EQ(host.Output(), run.expectedOutput);
  EXPECT_EQ(host.Errors(), "");
  EXPECT_EQ(exitStatus, run.exitStatus);
  EXPECT_EQ(journal.Calls(), run.journal);
}

const StreamCase kStreams[] = {
    {"OutputBrokenBeforeTheLine",
     {kName, kClsid},
     OutputMode::BrokenPipe,
     OutputMode::Pipe,
     "",
     0,
     CameraCalls()},
    {"NoOutputHandle",
     {kName, kClsid},
     OutputMode::NoHandle,
     OutputMode::Pipe,
     "",
     0,
     CameraCalls()},
    {"OutputAndErrorsBothBroken",
     {kName, kClsid},
     OutputMode::BrokenPipe,
     OutputMode::BrokenPipe,
     "",
     0,
     CameraCalls()},
    {"UsageWithErrorsBroken", {kName}, OutputMode::Pipe, OutputMode::BrokenPipe, "", 2, {}},
    {"UsageWithNoErrorsHandle", {}, OutputMode::Pipe, OutputMode::NoHandle, "", 2, {}},
};

INSTANTIATE_TEST_SUITE_P(Robustness, StreamTest, testing::ValuesIn(kStreams), CaseName());

TEST(Robustness, GibibyteFloodKeepsTheCameraUntilTheWriterCloses) {
  // Wine's pipes take a server round trip for every read, about 0.5 MiB/s in
  // the host's 64-byte reads; tests/flood_test.py floods a gibibyte through a
  // Unix pipe there instead.
  if (IsWine()) GTEST_SKIP() << "too slow through Wine's pipes; see flood_test.py";
  TempJournal journal;
  HostProcess host;
  ASSERT_NO_FATAL_FAILURE(
      StartHolding(host, SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid})));
  const uint64_t total = uint64_t{1} << 30;
  EXPECT_EQ(Flood(host, total), total) << "the host stopped reading";
  EXPECT_TRUE(host.StillRunningAfter(250));
  EXPECT_EQ(journal.Calls(), BeforeRemoval(CameraCalls()));
  host.CloseInput();
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(host, journal, CameraCalls()));
}

// Arguments the platform's command-line rules make awkward; each must reach
// the camera service unit for unit.
struct ArgumentCase {
  const char* name;
  std::wstring friendlyName;
  std::wstring sourceId;
};

void PrintTo(const ArgumentCase& run, std::ostream* out) {
  *out << run.name;
}

class ArgumentTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, ReachesTheCameraServiceUnchanged) {
  const ArgumentCase& run = GetParam();
  TempJournal journal;
  HostProcess host;
  ASSERT_NO_FATAL_FAILURE(StartHolding(
      host, SimulatedLaunch(Platform::CameraService, journal, {run.friendlyName, run.sourceId})));
  host.CloseInput();
  ASSERT_NO_FATAL_FAILURE(
      ExpectCleanEnd(host, journal, CameraCalls(run.friendlyName, run.sourceId)));
}

const ArgumentCase kArguments[] = {
    {"BothEmpty", L"", L""},
    {"OutsideTheBasicPlane", L"\xD83D\xDCF7 Camera \xD800\xDF48", L"{\xDBFF\xDFFF}"},
    {"UnpairedSurrogates", L"\xD800 lead and trail \xDFFF", L"\xDC00"},
    {"QuotesAndBackslashes", L"\\\"\\\\\" \"\"", L"C:\\path with space\\"},
    {"BackslashesOnly", L"\\\\\\", L"\\"},
    {"SpacesAndTabs", L"  leading and trailing  ", L"\t"},
};

INSTANTIATE_TEST_SUITE_P(Robustness, ArgumentTest, testing::ValuesIn(kArguments), CaseName());

// The platform's limit is 32,767 UTF-16 units for the whole command line, its
// terminating NUL included.
TEST(Robustness, CommandLineAtThePlatformMaximum) {
  const std::wstring executable = HostExecutable(Platform::CameraService);
  const size_t others = BuildCommandLine({executable, L"x", kClsid}).size() - 1;
  const std::wstring name = L"Longest-" + std::wstring(32766 - others - 8, L'n');
  ASSERT_EQ(BuildCommandLine({executable, name, kClsid}).size() + 1, 32767u);

  TempJournal journal;
  HostProcess host;
  ASSERT_NO_FATAL_FAILURE(
      StartHolding(host, SimulatedLaunch(Platform::CameraService, journal, {name, kClsid})));
  host.CloseInput();
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(host, journal, CameraCalls(name, kClsid)));
}

// The host reads no environment variable: one set to mislead it changes
// nothing, not even where the platform's DLLs come from.
TEST(Robustness, HostileEnvironmentChangesNothing) {
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid});
  const std::vector<std::pair<std::wstring, std::wstring>> hostile = {
      {L"PATH", L"C:\\nowhere;\\\\unreachable\\share"},
      {L"PATHEXT", L".DLL"},
      {L"TEMP", L"C:\\nowhere"},
      {L"TMP", L"C:\\nowhere"},
      {L"COMSPEC", L"C:\\nowhere\\cmd.exe"},
      {L"LANG", L"xx_XX.UTF-99"},
      {L"LC_ALL", L"xx_XX.UTF-99"},
      {L"QUILLMERE", L"READY"},
      {L"FRIENDLY_NAME", L"\"; rm -rf / #"},
      {L"\x00DC\xD83D\xDCF7", L"\xD800"},
      {L"HUGE", std::wstring(32000, L'h')},
  };
  launch.environment.insert(launch.environment.end(), hostile.begin(), hostile.end());
  HostProcess host;
  ASSERT_NO_FATAL_FAILURE(StartHolding(host, launch));
  host.CloseInput();
  ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(host, journal, CameraCalls()));
}

TEST(Robustness, SixtyFourHostsAtOnceEachEndOnlyWithItsOwnInput) {
  constexpr int kHosts = 64;
  std::vector<std::unique_ptr<TempJournal>> journals;
  std::vector<std::unique_ptr<HostProcess>> hosts;
  std::vector<std::wstring> names;
  for (int i = 0; i < kHosts; ++i) {
    names.push_back(L"Camera " + std::to_wstring(i));
    journals.push_back(std::make_unique<TempJournal>());
    hosts.push_back(std::make_unique<HostProcess>());
    ASSERT_TRUE(
        hosts[i]->Start(SimulatedLaunch(Platform::CameraService, *journals[i], {names[i], kClsid})))
        << "host " << i << ": CreateProcess error " << GetLastError();
  }
  for (int i = 0; i < kHosts; ++i) {
    ASSERT_TRUE(hosts[i]->WaitForLine(kWait)) << "host " << i << " gave no status line";
    ASSERT_EQ(hosts[i]->Output(), kReady) << "host " << i;
  }
  // Close the inputs in an order unlike the start order; after each close,
  // only that host may have gone.
  for (int step = 0; step < kHosts; ++step) {
    const int closing = (step * 37) % kHosts;
    hosts[closing]->CloseInput();
    ASSERT_NO_FATAL_FAILURE(
        ExpectCleanEnd(*hosts[closing], *journals[closing], CameraCalls(names[closing], kClsid)));
    for (int other = 0; other < kHosts; ++other) {
      const bool closed = [&] {
        for (int earlier = 0; earlier <= step; ++earlier) {
          if ((earlier * 37) % kHosts == other) return true;
        }
        return false;
      }();
      if (closed) continue;
      ASSERT_TRUE(hosts[other]->StillRunningAfter(0)) << "host " << other << " ended early";
      ASSERT_EQ(journals[other]->Calls(), BeforeRemoval(CameraCalls(names[other], kClsid)))
          << "host " << other;
    }
  }
}

// Five hundred hosts, ten at a time: every run starts from what the last
// batch left, so a start that fails now and then, or a leftover of one run
// that breaks the next, still shows; the batches only save the waiting.
TEST(Robustness, FiveHundredRunsInARowAreAllClean) {
  constexpr int kRuns = 500, kBatch = 10;
  for (int first = 0; first < kRuns; first += kBatch) {
    std::vector<std::unique_ptr<TempJournal>> journals;
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int i = 0; i < kBatch; ++i) {
      SCOPED_TRACE("run " + std::to_string(first + i));
      journals.push_back(std::make_unique<TempJournal>());
      hosts.push_back(std::make_unique<HostProcess>());
      ASSERT_NO_FATAL_FAILURE(StartHolding(
          *hosts[i], SimulatedLaunch(Platform::CameraService, *journals[i], {kName, kClsid})));
    }
    for (int i = 0; i < kBatch; ++i) hosts[i]->CloseInput();
    for (int i = 0; i < kBatch; ++i) {
      SCOPED_TRACE("run " + std::to_string(first + i));
      ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(*hosts[i], *journals[i], CameraCalls()));
    }
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  RecordProperty("launch_retries", HostProcess::LaunchRetries());
}

}  // namespace
