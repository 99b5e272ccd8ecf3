// The host against the stand-in platform, driven as a controlling process
// drives it: the bytes of both output streams, the exit status, and every
// platform call in order, each on the host's entry thread.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "Flood.h"
#include "HostProcess.h"
#include "Journal.h"
#include "SimulatedPlatform.h"

namespace {

struct RunCase {
  const char* name;
  Statuses statuses;
  std::vector<std::wstring> arguments;
  std::string output;
  std::string errors;
  DWORD exitStatus;
  Journal journal;
};

void PrintTo(const RunCase& run, std::ostream* out) {
  *out << run.name;
}

class RunTest : public testing::TestWithParam<RunCase> {};

// Everything stood in, so that COM and Media Foundation can fail on demand
// and their calls are journaled too.
TEST_P(RunTest, WritesExitsAndCallsAsExpected) {
  if (!CanStandIn(Platform::Everything)) GTEST_SKIP() << "ole32 cannot be replaced here";
  const RunCase& run = GetParam();
  TempJournal journal;
  HostProcess host;
  ASSERT_TRUE(
      host.Start(SimulatedLaunch(Platform::Everything, journal, run.arguments, run.statuses)))
      << "CreateProcess error " << GetLastError();

  ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
  if (run.output == kReady) {
    EXPECT_EQ(host.Output(), kReady);
    EXPECT_TRUE(host.StillRunningAfter(250)) << "the camera must stay until the input ends";
    EXPECT_EQ(journal.Calls(), BeforeRemoval(run.journal));
  }
  host.CloseInput();

  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
  EXPECT_EQ(host.Output(), run.output);
  EXPECT_EQ(host.Errors(), run.errors);
  EXPECT_EQ(exitStatus, run.exitStatus);
  EXPECT_EQ(journal.Calls(), run.journal);
  ExpectAllOnThread(journal, host.MainThreadId());
}

const std::wstring kAwkwardName = L"Front \"Desk\" Cam\\ \\\\\" \xD83C\xDFA5 \x00DCmlaut\t!";
const std::wstring kAwkwardClsid = L"{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01} trailing\\";

const RunCase kRuns[] = {
    {"NoArguments", {}, {}, "", kUsage, 2, {}},
    {"OneArgument", {}, {kName}, "", kUsage, 2, {}},
    {"ThreeArguments", {}, {kName, kClsid, L"extra"}, "", kUsage, 2, {}},
    {"CoInitializeExFails",
     {{L"CoInitializeEx", kChangedMode}},
     {kName, kClsid},
     Error(kChangedMode),
     "",
     1,
     {CoInitializeEx(kChangedMode)}},
    {"MFStartupFails",
     {{L"MFStartup", E_FAIL}},
     {kName, kClsid},
     Error(E_FAIL),
     "",
     1,
     {CoInitializeEx(), MFStartup(E_FAIL), kCoUninitialize}},
    {"CreateFails",
     {{L"MFCreateVirtualCamera", kClassNotRegistered}},
     {kName, kClsid},
     Error(kClassNotRegistered),
     "",
     1,
     {CoInitializeEx(), MFStartup(), Create(kClassNotRegistered), MFShutdown(), kCoUninitialize}},
    {"CreateFailsWithAllBitsSet",
     {{L"MFCreateVirtualCamera", kAllBitsSet}},
     {kName, kClsid},
     "ERROR 0xFFFFFFFF\r\n",
     "",
     1,
     {CoInitializeEx(), MFStartup(), Create(kAllBitsSet), MFShutdown(), kCoUninitialize}},
    {"StartFails",
     {{L"Start", kRemoteCallFailed}},
     {kName, kClsid},
     Error(kRemoteCallFailed),
     "",
     1,
     {CoInitializeEx(), MFStartup(), Create(), Start(kRemoteCallFailed), Remove(), kRelease,
      MFShutdown(), kCoUninitialize}},
    {"StartAndItsRemovalFail",
     {{L"Start", kRemoteCallFailed}, {L"Remove", kAccessDenied}},
     {kName, kClsid},
     Error(kRemoteCallFailed),
     "",
     1,
     {CoInitializeEx(), MFStartup(), Create(), Start(kRemoteCallFailed), Remove(kAccessDenied),
      kRelease, MFShutdown(), kCoUninitialize}},
    {"GoodRun", {}, {kName, kClsid}, kReady, "", 0, GoodRun()},
    {"RemovalFailsAfterTheHold",
     {{L"Remove", kAccessDenied}},
     {kName, kClsid},
     kReady,
     "",
     1,
     GoodRun(kAccessDenied)},
    {"RemovalFailsWithOnlyTheSignBit",
     {{L"Remove", kSignBitOnly}},
     {kName, kClsid},
     kReady,
     "",
     1,
     GoodRun(kSignBitOnly)},
    {"SuccessCodesOtherThanOkAreSuccess",
     {{L"CoInitializeEx", S_FALSE},
      {L"MFStartup", S_FALSE},
      {L"MFCreateVirtualCamera", 0x7FFFFFFF},
      {L"Start", S_FALSE},
      {L"Remove", S_FALSE}},
     {kName, kClsid},
     kReady,
     "",
     0,
     {CoInitializeEx(S_FALSE), MFStartup(S_FALSE), Create(0x7FFFFFFF), Start(S_FALSE),
      Remove(S_FALSE), kRelease, MFShutdown(), kCoUninitialize}},
    {"ShutdownStatusIsNotExamined",
     {{L"MFShutdown", E_FAIL}},
     {kName, kClsid},
     kReady,
     "",
     0,
     {CoInitializeEx(), MFStartup(), Create(), Start(), Remove(), kRelease, MFShutdown(E_FAIL),
      kCoUninitialize}},
    {"EmptyArgumentsPassUnchanged",
     {{L"MFCreateVirtualCamera", E_INVALIDARG}},
     {L"", L""},
     Error(E_INVALIDARG),
     "",
     1,
     {CoInitializeEx(), MFStartup(), Create(L"", L"", E_INVALIDARG), MFShutdown(),
      kCoUninitialize}},
    {"AwkwardArgumentsPassUnchanged",
     {},
     {kAwkwardName, kAwkwardClsid},
     kReady,
     "",
     0,
     {CoInitializeEx(), MFStartup(), Create(kAwkwardName, kAwkwardClsid), Start(), Remove(),
      kRelease, MFShutdown(), kCoUninitialize}},
    // The host's folder holds several files that a wildcard would match.
    {"WildcardsStayLiteral",
     {},
     {L"*", L"*.dll"},
     kReady,
     "",
     0,
     {CoInitializeEx(), MFStartup(), Create(L"*", L"*.dll"), Start(), Remove(), kRelease,
      MFShutdown(), kCoUninitialize}},
};

INSTANTIATE_TEST_SUITE_P(Host, RunTest, testing::ValuesIn(kRuns), CaseName());

// A failed run's status line, as a controller reading it sees it: only once
// the camera is removed and released, and at once, before the teardown that
// follows. One step made slow in each case, so that a line written too early,
// or left in a buffer until exit, is read with the journal in another state.
struct ReportCase {
  const char* name;
  Statuses statuses;
  const wchar_t* slowCall;
  HRESULT reported;
  Journal journalAtTheLine;
};

void PrintTo(const ReportCase& run, std::ostream* out) {
  *out << run.name;
}

class ReportTest : public testing::TestWithParam<ReportCase> {};

// Long enough that the driver reads the journal well inside it once the line
// arrives, even on a loaded machine.
constexpr DWORD kSlowStepMs = 3000;

TEST_P(ReportTest, ErrorLineFollowsTheCleanUpAndPrecedesTheTeardown) {
  if (!CanStandIn(Platform::Everything)) GTEST_SKIP() << "ole32 cannot be replaced here";
  const ReportCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::Everything, journal, {kName, kClsid}, run.statuses);
  launch.environment.emplace_back(std::wstring(L"STANDIN_DELAY_") + run.slowCall,
                                  std::to_wstring(kSlowStepMs));
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();

  ASSERT_TRUE(host.WaitForLine(kWait + kSlowStepMs)) << "no status line";
  const Journal atTheLine = journal.Calls();
  EXPECT_EQ(host.Output(), Error(run.reported));
  // The fast teardown that follows a slow removal may have begun meanwhile.
  const bool slowTeardown = std::wstring(run.slowCall) == L"MFShutdown";
  const size_t held = slowTeardown ? atTheLine.size() : run.journalAtTheLine.size();
  EXPECT_EQ(Journal(atTheLine.begin(), atTheLine.begin() + std::min(held, atTheLine.size())),
            run.journalAtTheLine);

  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait + kSlowStepMs, &exitStatus)) << "the host did not end";
  EXPECT_EQ(exitStatus, 1u);
  Journal whole = run.journalAtTheLine;
  whole.insert(whole.end(), {MFShutdown(), kCoUninitialize});
  EXPECT_EQ(journal.Calls(), whole);
}

const ReportCase kReports[] = {
    {"StartFailsWithASlowRemoval",
     {{L"Start", kRemoteCallFailed}},
     L"Remove",
     kRemoteCallFailed,
     {CoInitializeEx(), MFStartup(), Create(), Start(kRemoteCallFailed), Remove(), kRelease}},
    {"StartFailsWithASlowShutdown",
     {{L"Start", kRemoteCallFailed}},
     L"MFShutdown",
     kRemoteCallFailed,
     {CoInitializeEx(), MFStartup(), Create(), Start(kRemoteCallFailed), Remove(), kRelease}},
    {"CreateFailsWithASlowShutdown",
     {{L"MFCreateVirtualCamera", kClassNotRegistered}},
     L"MFShutdown",
     kClassNotRegistered,
     {CoInitializeEx(), MFStartup(), Create(kClassNotRegistered)}},
};

INSTANTIATE_TEST_SUITE_P(Host, ReportTest, testing::ValuesIn(kReports), CaseName());

// Standard input in its different shapes. The system's own COM and Media
// Foundation run here; the camera service is the stand-in.
struct InputCase {
  const char* name;
  InputMode input;
  bool holds;                      // the camera stays until the driver closes the input
  size_t flooded;                  // bytes written in pieces, while holding
  std::vector<DWORD> writes = {};  // then one write each: on a message pipe, one message
};

void PrintTo(const InputCase& run, std::ostream* out) {
  *out << run.name;
}

class InputTest : public testing::TestWithParam<InputCase> {};

TEST_P(InputTest, CameraLivesUntilTheInputEnds) {
  const InputCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid});
  launch.input = run.input;
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();

  const Journal cameraCalls = CameraCalls();
  if (run.holds) {
    ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
    EXPECT_EQ(Flood(host, run.flooded), run.flooded) << "the host stopped reading";
    const std::string bytes(1 << 20, 'm');
    for (const DWORD size : run.writes) {
      EXPECT_TRUE(host.WriteMessage(bytes.data(), size))
          << "a write of " << size << " bytes failed with " << GetLastError();
    }
    EXPECT_TRUE(host.StillRunningAfter(250)) << "the camera must stay until the input ends";
    EXPECT_EQ(journal.Calls(), BeforeRemoval(cameraCalls));
    host.CloseInput();
  }

  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
  EXPECT_EQ(host.Output(), kReady);
  EXPECT_EQ(host.Errors(), "");
  EXPECT_EQ(exitStatus, 0u);
  EXPECT_EQ(journal.Calls(), cameraCalls);
  ExpectAllOnThread(journal, host.MainThreadId());
}

const InputCase kInputs[] = {
    {"ClosedWhileHolding", InputMode::Pipe, true, 0},
    {"DataKeepsTheCamera", InputMode::Pipe, true, 1 << 20},
    {"EmptyWritesKeepTheCamera", InputMode::Pipe, true, 0, {0, 10, 0}},
    {"AlreadyAtItsEnd", InputMode::EndedPipe, false, 0},
    {"NullDevice", InputMode::NullDevice, false, 0},
    {"NoHandle", InputMode::NoHandle, false, 0},
    {"FileEndsAtItsEnd", InputMode::File, false, 0},
    // A zero-length message reads as 0 bytes, yet its writer still holds the pipe.
    {"ZeroLengthMessageThenData", InputMode::MessagePipe, true, 0, {0, 100}},
    {"ZeroLengthMessagesOnTheClientEnd", InputMode::MessagePipeClient, true, 0, {0, 0, 100, 0}},
    // Longer than the host's 64-byte reads: the rest waits, ERROR_MORE_DATA.
    {"MessageOneByteLongerThanARead", InputMode::MessagePipe, true, 0, {65}},
    {"MebibyteMessage", InputMode::MessagePipe, true, 0, {1 << 20}},
    {"MebibyteMessageOnTheClientEnd", InputMode::MessagePipeClient, true, 0, {1 << 20}},
    {"MessagePipeReadAsBytes", InputMode::MessagePipeReadAsBytes, true, 0, {65, 0, 1 << 20, 0}},
    {"MessagePipeFlooded", InputMode::MessagePipe, true, 1 << 16},
    {"MessagePipeAlreadyClosed", InputMode::EndedMessagePipe, false, 0},
    {"PipeNoClientEverOpened", InputMode::UnconnectedPipe, false, 0},
    {"SocketClosedWhileHolding", InputMode::Socket, true, 1 << 16},
};

INSTANTIATE_TEST_SUITE_P(Host, InputTest, testing::ValuesIn(kInputs), CaseName());

}  // namespace
