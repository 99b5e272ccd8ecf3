// The host against the stand-in platform, driven as a controlling process
// drives it: the bytes of both output streams, the exit status, and every
// platform call in order, each on the host's entry thread.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "HostProcess.h"
#include "Journal.h"
#include "SimulatedPlatform.h"

namespace {

// Generous: a hang fails the test instead of blocking the run.
constexpr DWORD kWait = 20000;

const std::wstring kName = L"Quillmere Test Camera";
const std::wstring kClsid = L"{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}";
const std::string kUsage = "usage: Quillmere <friendly name> <clsid>\r\n";
const std::string kReady = "READY\r\n";

constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kRemoteCallFailed = static_cast<HRESULT>(0x800706BE);
constexpr HRESULT kAllBitsSet = static_cast<HRESULT>(0xFFFFFFFF);
constexpr HRESULT kSignBitOnly = static_cast<HRESULT>(0x80000000);

std::string Hex(HRESULT status) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

std::string Error(HRESULT status) { return "ERROR " + Hex(status) + "\r\n"; }

// The journal lines of the calls, as the stand-ins write them.
std::string CoInitializeEx(HRESULT status = S_OK) {
  return "CoInitializeEx reserved=null coinit=0x0 -> " + Hex(status);
}
std::string MFStartup(HRESULT status = S_OK) {
  return "MFStartup version=0x00020070 flags=0x0 -> " + Hex(status);
}
std::string Create(const std::wstring& name, const std::wstring& clsid, HRESULT status = S_OK) {
  return "MFCreateVirtualCamera type=0 lifetime=0 access=0 friendlyName=" + JournalString(name) +
         " sourceId=" + JournalString(clsid) +
         " categories=null categoryCount=0 virtualCamera=set -> " + Hex(status);
}
std::string Create(HRESULT status = S_OK) { return Create(kName, kClsid, status); }
std::string Start(HRESULT status = S_OK) { return "camera1.Start callback=null -> " + Hex(status); }
std::string Remove(HRESULT status = S_OK) { return "camera1.Remove -> " + Hex(status); }
const std::string kRelease = "camera1.Release count=0";
std::string MFShutdown(HRESULT status = S_OK) { return "MFShutdown -> " + Hex(status); }
const std::string kCoUninitialize = "CoUninitialize";

using Journal = std::vector<std::string>;

Journal GoodRun(HRESULT removal = S_OK) {
  return {CoInitializeEx(), MFStartup(), Create(), Start(), Remove(removal),
          kRelease, MFShutdown(), kCoUninitialize};
}

// What the journal holds while the host holds the camera: everything before
// the removal.
Journal BeforeRemoval(const Journal& journal) {
  Journal before;
  for (const std::string& call : journal) {
    if (call.rfind("camera1.Remove", 0) == 0) break;
    before.push_back(call);
  }
  return before;
}

void ExpectAllOnThread(const TempJournal& journal, DWORD threadId) {
  for (const JournalEntry& entry : journal.Read()) {
    EXPECT_EQ(entry.threadId, threadId) << entry.call;
  }
}

struct RunCase {
  const char* name;
  Statuses statuses;
  std::vector<std::wstring> arguments;
  std::string output;
  std::string errors;
  DWORD exitStatus;
  Journal journal;
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

class RunTest : public testing::TestWithParam<RunCase> {};

// Everything stood in, so that COM and Media Foundation can fail on demand
// and their calls are journaled too.
TEST_P(RunTest, WritesExitsAndCallsAsExpected) {
  if (!CanStandIn(Platform::Everything)) GTEST_SKIP() << "ole32 cannot be replaced here";
  const RunCase& run = GetParam();
  TempJournal journal;
  HostProcess host;
  ASSERT_TRUE(host.Start(SimulatedLaunch(Platform::Everything, journal, run.arguments, run.statuses)))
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
     Error(kChangedMode), "", 1,
     {CoInitializeEx(kChangedMode)}},
    {"MFStartupFails",
     {{L"MFStartup", E_FAIL}},
     {kName, kClsid},
     Error(E_FAIL), "", 1,
     {CoInitializeEx(), MFStartup(E_FAIL), kCoUninitialize}},
    {"CreateFails",
     {{L"MFCreateVirtualCamera", kClassNotRegistered}},
     {kName, kClsid},
     Error(kClassNotRegistered), "", 1,
     {CoInitializeEx(), MFStartup(), Create(kClassNotRegistered), MFShutdown(), kCoUninitialize}},
    {"CreateFailsWithAllBitsSet",
     {{L"MFCreateVirtualCamera", kAllBitsSet}},
     {kName, kClsid},
     "ERROR 0xFFFFFFFF\r\n", "", 1,
     {CoInitializeEx(), MFStartup(), Create(kAllBitsSet), MFShutdown(), kCoUninitialize}},
    {"StartFails",
     {{L"Start", kRemoteCallFailed}},
     {kName, kClsid},
     Error(kRemoteCallFailed), "", 1,
     {CoInitializeEx(), MFStartup(), Create(), Start(kRemoteCallFailed), Remove(), kRelease,
      MFShutdown(), kCoUninitialize}},
    {"StartAndItsRemovalFail",
     {{L"Start", kRemoteCallFailed}, {L"Remove", kAccessDenied}},
     {kName, kClsid},
     Error(kRemoteCallFailed), "", 1,
     {CoInitializeEx(), MFStartup(), Create(), Start(kRemoteCallFailed), Remove(kAccessDenied),
      kRelease, MFShutdown(), kCoUninitialize}},
    {"GoodRun", {}, {kName, kClsid}, kReady, "", 0, GoodRun()},
    {"RemovalFailsAfterTheHold",
     {{L"Remove", kAccessDenied}},
     {kName, kClsid},
     kReady, "", 1,
     GoodRun(kAccessDenied)},
    {"RemovalFailsWithOnlyTheSignBit",
     {{L"Remove", kSignBitOnly}},
     {kName, kClsid},
     kReady, "", 1,
     GoodRun(kSignBitOnly)},
    {"SuccessCodesOtherThanOkAreSuccess",
     {{L"CoInitializeEx", S_FALSE},
      {L"MFStartup", S_FALSE},
      {L"MFCreateVirtualCamera", 0x7FFFFFFF},
      {L"Start", S_FALSE},
      {L"Remove", S_FALSE}},
     {kName, kClsid},
     kReady, "", 0,
     {CoInitializeEx(S_FALSE), MFStartup(S_FALSE), Create(0x7FFFFFFF), Start(S_FALSE),
      Remove(S_FALSE), kRelease, MFShutdown(), kCoUninitialize}},
    {"ShutdownStatusIsNotExamined",
     {{L"MFShutdown", E_FAIL}},
     {kName, kClsid},
     kReady, "", 0,
     {CoInitializeEx(), MFStartup(), Create(), Start(), Remove(), kRelease, MFShutdown(E_FAIL),
      kCoUninitialize}},
    {"EmptyArgumentsPassUnchanged",
     {{L"MFCreateVirtualCamera", E_INVALIDARG}},
     {L"", L""},
     Error(E_INVALIDARG), "", 1,
     {CoInitializeEx(), MFStartup(), Create(L"", L"", E_INVALIDARG), MFShutdown(),
      kCoUninitialize}},
    {"AwkwardArgumentsPassUnchanged",
     {},
     {kAwkwardName, kAwkwardClsid},
     kReady, "", 0,
     {CoInitializeEx(), MFStartup(), Create(kAwkwardName, kAwkwardClsid), Start(), Remove(),
      kRelease, MFShutdown(), kCoUninitialize}},
    // The host's folder holds several files that a wildcard would match.
    {"WildcardsStayLiteral",
     {},
     {L"*", L"*.dll"},
     kReady, "", 0,
     {CoInitializeEx(), MFStartup(), Create(L"*", L"*.dll"), Start(), Remove(), kRelease,
      MFShutdown(), kCoUninitialize}},
};

INSTANTIATE_TEST_SUITE_P(Host, RunTest, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

// Standard input in its different shapes. The system's own COM and Media
// Foundation run here; the camera service is the stand-in.
struct InputCase {
  const char* name;
  InputMode input;
  size_t bytesWritten;  // while holding, before the input is closed
  bool outputClosed;
};

void PrintTo(const InputCase& run, std::ostream* out) { *out << run.name; }

class InputTest : public testing::TestWithParam<InputCase> {};

// Every byte value, line ends, NUL and Ctrl-Z among them, in pieces that
// straddle the host's 64-byte reads.
void Flood(HostProcess& host, size_t total) {
  std::string pattern;
  for (int i = 0; i < 256; ++i) pattern += static_cast<char>(i);
  pattern += "\r\n\x1A\r\n";
  pattern += std::string(1, '\0');
  const size_t pieces[] = {1, 63, 64, 65, 127, 4096, 65537};
  std::string data;
  while (data.size() < total) data += pattern;
  size_t offset = 0;
  for (size_t i = 0; offset < total; ++i) {
    const size_t size = std::min(pieces[i % std::size(pieces)], total - offset);
    ASSERT_TRUE(host.WriteInput(data.data() + offset, static_cast<DWORD>(size)))
        << "the host stopped reading after " << offset << " bytes";
    offset += size;
  }
}

TEST_P(InputTest, CameraLivesUntilTheInputEnds) {
  const InputCase& run = GetParam();
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {kName, kClsid});
  launch.input = run.input;
  launch.outputClosed = run.outputClosed;
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();

  const Journal cameraCalls = {Create(), Start(), Remove(), kRelease};
  if (run.input == InputMode::Pipe) {
    if (run.outputClosed) {
      // No line can arrive; the journal shows when the camera has started.
      for (int i = 0; i < 200 && journal.Calls().size() < 2; ++i) Sleep(100);
    } else {
      ASSERT_TRUE(host.WaitForLine(kWait)) << "no status line";
    }
    Flood(host, run.bytesWritten);
    EXPECT_TRUE(host.StillRunningAfter(250)) << "the camera must stay until the input ends";
    EXPECT_EQ(journal.Calls(), BeforeRemoval(cameraCalls));
    host.CloseInput();
  }

  DWORD exitStatus = 0;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus)) << "the host did not end";
  EXPECT_EQ(host.Output(), run.outputClosed ? "" : kReady);
  EXPECT_EQ(host.Errors(), "");
  EXPECT_EQ(exitStatus, 0u);
  EXPECT_EQ(journal.Calls(), cameraCalls);
  ExpectAllOnThread(journal, host.MainThreadId());
}

const InputCase kInputs[] = {
    {"ClosedWhileHolding", InputMode::Pipe, 0, false},
    {"DataKeepsTheCamera", InputMode::Pipe, 1 << 20, false},
    {"AlreadyAtItsEnd", InputMode::EndedPipe, 0, false},
    {"NullDevice", InputMode::NullDevice, 0, false},
    {"NoHandle", InputMode::NoHandle, 0, false},
    {"OutputClosedBeforeTheLine", InputMode::Pipe, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Host, InputTest, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<InputCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
