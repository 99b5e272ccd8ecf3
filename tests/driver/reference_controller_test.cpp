// The reference controlling process in examples/, run against the host and
// the stand-in camera service: each way a run can go, and what it reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "HostLaunch.h"
#include "HostProcess.h"
#include "Journal.h"
#include "SimulatedPlatform.h"

namespace {

enum class Stop {
  Line,      // a line on the controller's input
  EndInput,  // the controller's input closed
  KillHost,  // the host killed while the controller holds the camera
  Nothing,   // the run ends by itself
};

struct ControllerCase {
  const char* name;
  Platform platform;
  Statuses statuses;
  Stop stop;
  DWORD exitStatus;
  std::string output;  // "N" stands for the host's process id
  Journal journal;
};

void PrintTo(const ControllerCase& run, std::ostream* out) {
  *out << run.name;
}

class ReferenceControllerTest : public testing::TestWithParam<ControllerCase> {};

const std::string kHolding = "camera ready (host process N); enter a line or end input to stop\r\n";

TEST_P(ReferenceControllerTest, ReportsHowTheRunWent) {
  const ControllerCase& run = GetParam();
  if (!CanStandIn(run.platform)) GTEST_SKIP() << "needs Wine";
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(run.platform, journal, {}, run.statuses);
  launch.arguments = {HostExecutable(run.platform), kName, kClsid};
  launch.executable = DriverFolder() + L"QuillmereController.exe";
  HostProcess controller;
  ASSERT_TRUE(controller.Start(launch)) << "CreateProcess error " << GetLastError();
  ASSERT_TRUE(controller.WaitForLine(kWait));

  unsigned long hostId = 0;
  const std::string first = controller.Output();
  sscanf(first.c_str(), "camera ready (host process %lu)", &hostId);
  switch (run.stop) {
    case Stop::Line:
      ASSERT_TRUE(controller.WriteInput("stop\r\n", 6));
      break;
    case Stop::EndInput:
      controller.CloseInput();
      break;
    case Stop::KillHost: {
      const HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, hostId);
      ASSERT_NE(host, nullptr) << first;
      EXPECT_TRUE(TerminateProcess(host, 9));
      CloseHandle(host);
      break;
    }
    case Stop::Nothing:
      break;
  }

  DWORD exitStatus = 0;
  ASSERT_TRUE(controller.WaitForExit(kWait, &exitStatus));
  std::string output = controller.Output();
  const std::string id = std::to_string(hostId);
  if (hostId != 0) output.replace(output.find(id), id.size(), "N");
  EXPECT_EQ(output, run.output);
  EXPECT_EQ(controller.Errors(), "");
  EXPECT_EQ(exitStatus, run.exitStatus);
  EXPECT_EQ(journal.Calls(), run.journal);
}

const std::string kRemoved = "camera removed; host exited with 0\r\n";

// The controller's own launch code, with an inheritable pipe end of ours
// standing for another host's, caught between CreatePipe and
// SetHandleInformation on another thread. Had the new host inherited it, the
// pipe's read end would stay open until that host exits.
TEST(ReferenceController, HostInheritsOnlyItsOwnThreeStreams) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE otherRead = nullptr;
  HANDLE otherWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&otherRead, &otherWrite, &inheritable, 0));
  ASSERT_TRUE(SetHandleInformation(otherRead, HANDLE_FLAG_INHERIT, 0));

  QuillmereHost host;
  const bool started =
      StartQuillmere(HostExecutable(Platform::CameraService), kName, kClsid, &host);
  const DWORD error = GetLastError();
  CloseHandle(otherWrite);
  ASSERT_TRUE(started) << "CreateProcess error " << error;
  char line[8] = {};
  DWORD count = 0;
  EXPECT_TRUE(ReadFile(host.output, line, 7, &count, nullptr));
  EXPECT_EQ(std::string(line, count), kReady);

  // Our write end was the only one: the pipe has ended, though the host runs.
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(otherRead, nullptr, 0, nullptr, &available, nullptr))
      << "the host holds the other pipe's write end";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(WaitForSingleObject(host.process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  CloseHandle(host.input);
  EXPECT_EQ(WaitForSingleObject(host.process.hProcess, kWait), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exitStatus = 1;
  EXPECT_TRUE(GetExitCodeProcess(host.process.hProcess, &exitStatus));
  EXPECT_EQ(exitStatus, 0u);
  for (const HANDLE handle :
       {otherRead, host.output, host.errors, host.process.hProcess, host.process.hThread}) {
    CloseHandle(handle);
  }
}

const ControllerCase kControllerRuns[] = {
    {"StopsOnALine",
     Platform::CameraService,
     {},
     Stop::Line,
     0,
     kHolding + kRemoved,
     CameraCalls()},
    {"StopsWhenItsInputEnds",
     Platform::CameraService,
     {},
     Stop::EndInput,
     0,
     kHolding + kRemoved,
     CameraCalls()},
    {"ReportsTheHostsError",
     Platform::CameraService,
     {{L"MFCreateVirtualCamera", kClassNotRegistered}},
     Stop::Nothing,
     1,
     "host reported ERROR 0x80040154: the media source's class is not registered\r\n",
     {Create(kClassNotRegistered)}},
    {"ReportsAFailedRemoval",
     Platform::CameraService,
     {{L"Remove", kAccessDenied}},
     Stop::Line,
     5,
     kHolding + "the host could not remove the camera; host exited with 1\r\n",
     {Create(), Start(), Remove(kAccessDenied), kRelease}},
    {"NoticesTheHostEndingWhileHolding",
     Platform::CameraService,
     {},
     Stop::KillHost,
     4,
     kHolding + "the host ended while holding the camera, with 0x00000009\r\n",
     BeforeRemoval(CameraCalls())},
    // Under Wine the DLL itself is missing; Windows 10 has it, without the
    // export, and ends the host with 0xC0000139 instead.
    {"TellsAMissingCameraApiFromAFailure",
     Platform::NoCameraApi,
     {},
     Stop::Nothing,
     3,
     "not supported here: the camera API needs Windows 11 build 22000 or later "
     "(host ended with 0xC0000135)\r\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Examples, ReferenceControllerTest, testing::ValuesIn(kControllerRuns),
                         CaseName());

// The system's text for an error as the controller prints it, in ASCII.
std::string SystemText(DWORD error) {
  wchar_t text[512] = {};
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, 512, nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r')) --length;
  return std::string(text, text + length);
}

TEST(ReferenceController, ReportsAHostThatCannotStart) {
  HostLaunch launch;
  const std::wstring missing = DriverFolder() + L"missing\\Quillmere.exe";
  launch.executable = DriverFolder() + L"QuillmereController.exe";
  launch.arguments = {missing, kName, kClsid};
  HostProcess controller;
  ASSERT_TRUE(controller.Start(launch)) << "CreateProcess error " << GetLastError();
  DWORD exitStatus = 0;
  ASSERT_TRUE(controller.WaitForExit(kWait, &exitStatus));
  EXPECT_EQ(exitStatus, 4u);
  const std::string message = SystemText(ERROR_PATH_NOT_FOUND);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(controller.Output(), "cannot start " + std::string(missing.begin(), missing.end()) +
                                     ": error 3: " + message + "\r\n");
}

// A name of backslashes after a letter or two, making the host's command
// line exactly `length` characters. Backslashes are literal on the
// controller's own command line, which needs no quotes for them; the host's
// quotes each argument, doubling the backslashes before the closing quote,
// so such a name fits the one and can overflow the other.
std::wstring NameForHostLine(const std::wstring& host, size_t length) {
  std::wstring letters = L"a";
  if ((length - HostCommandLine(host, letters, kClsid).size()) % 2) letters += L'b';
  const size_t rest = HostCommandLine(host, letters, kClsid).size();
  return letters + std::wstring((length - rest) / 2, L'\\');
}

struct LongNameCase {
  const char* name;
  size_t hostLine;
  bool started;
};

void PrintTo(const LongNameCase& run, std::ostream* out) {
  *out << run.name;
}

class ControllerLongNameTest : public testing::TestWithParam<LongNameCase> {};

TEST_P(ControllerLongNameTest, StartsTheHostOnlyIfItsCommandLineFits) {
  const LongNameCase& run = GetParam();
  if (!CanStandIn(Platform::CameraService)) GTEST_SKIP() << "needs Wine";
  const std::wstring host = HostExecutable(Platform::CameraService);
  const std::wstring name = NameForHostLine(host, run.hostLine);
  ASSERT_EQ(HostCommandLine(host, name, kClsid).size(), run.hostLine);
  TempJournal journal;
  HostLaunch launch = SimulatedLaunch(Platform::CameraService, journal, {}, {});
  launch.arguments = {host, name, kClsid};
  launch.executable = DriverFolder() + L"QuillmereController.exe";
  HostProcess controller;
  ASSERT_TRUE(controller.Start(launch)) << "CreateProcess error " << GetLastError();
  if (run.started) {
    ASSERT_TRUE(controller.WaitForLine(kWait));
    ASSERT_TRUE(controller.WriteInput("stop\r\n", 6));
  }
  DWORD exitStatus = 0;
  ASSERT_TRUE(controller.WaitForExit(kWait, &exitStatus));
  if (run.started) {
    EXPECT_EQ(exitStatus, 0u) << controller.Output();
    EXPECT_EQ(journal.Calls(), CameraCalls(name));
    EXPECT_EQ(controller.Errors(), "");
  } else {
    EXPECT_EQ(exitStatus, 2u);
    EXPECT_EQ(controller.Output(), "");
    EXPECT_EQ(controller.Errors(),
              "the friendly name is too long: the host's command line would be " +
                  std::to_string(run.hostLine) + " characters, and Windows allows 32766\r\n");
    EXPECT_EQ(journal.Calls(), Journal{}) << "the host was started";
  }
}

// The limit is CreateProcess's: 32,767 characters with the terminating null.
const LongNameCase kLongNames[] = {
    {"AtTheLimit", kMaxHostCommandLine, true},
    {"OneOver", kMaxHostCommandLine + 1, false},
};

INSTANTIATE_TEST_SUITE_P(ReferenceController, ControllerLongNameTest, testing::ValuesIn(kLongNames),
                         CaseName());

TEST(ReferenceController, LaunchRefusesACommandLineTooLongBeforeMakingAnything) {
  const std::wstring host = HostExecutable(Platform::CameraService);
  QuillmereHost launched;
  SetLastError(0);
  EXPECT_FALSE(
      StartQuillmere(host, NameForHostLine(host, kMaxHostCommandLine + 1), kClsid, &launched));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(launched.input, nullptr);
  EXPECT_EQ(launched.output, nullptr);
  EXPECT_EQ(launched.errors, nullptr);
  EXPECT_EQ(launched.process.hProcess, nullptr);
}

}  // namespace
