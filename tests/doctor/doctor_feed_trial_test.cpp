// The feed trial (--try-feed) against the stand-in camera service, which
// activates the registered feed source in the doctor's own process as the
// frame server would: a pass with its figures, each failure the stand-in
// can produce, and no camera or slot left behind after any of them.
//
// These cases run in the doctor's prefix, under its lock (doctor_wine_prefix):
// they register the feed source's slots in that prefix's HKLM and claim its
// slots' pipes, which only the doctor's cases, all under that lock, touch
// there. The feed's own tests claim slots in the main prefix (feed_slots).
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DoctorPrefix.h"
#include "DoctorRun.h"
#include "ExpectedCalls.h"
#include "Journal.h"
#include "SimulatedPlatform.h"
#include "feed/FeedSlots.h"

namespace {

std::wstring FeedSource() {
  return DriverFolder() + L"..\\src\\feed\\QuillmereFeedSource.dll";
}
std::wstring OtherReleaseFeedSource() {
  return DriverFolder() + L"doctor-other-release\\QuillmereFeedSource.dll";
}

// The first `count` slots' classes, machine-wide, at one DLL; every slot's
// deleted with the object.
class SlotsRegistered {
 public:
  SlotsRegistered(const std::wstring& path, DWORD count) {
    if (path.empty()) return;
    for (DWORD slot = 0; slot < count; ++slot) {
      const std::wstring key =
          std::wstring(L"Software\\Classes\\CLSID\\") + feed::kSlotClsidStrings[slot];
      HKEY server = nullptr;
      EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\InprocServer32").c_str(), 0, nullptr,
                                0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &server, nullptr),
                ERROR_SUCCESS);
      if (!server) continue;
      RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
      const wchar_t both[] = L"Both";
      RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(both),
                     sizeof both);
      RegCloseKey(server);
    }
  }
  SlotsRegistered(const SlotsRegistered&) = delete;
  SlotsRegistered& operator=(const SlotsRegistered&) = delete;
  ~SlotsRegistered() {
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, &classes) != ERROR_SUCCESS) {
      return;
    }
    for (const wchar_t* clsid : feed::kSlotClsidStrings) RegDeleteTreeW(classes, clsid);
    RegCloseKey(classes);
  }
};

// A slot's pipe as the only instance, as a feed host claims it; or
// INVALID_HANDLE_VALUE when someone holds the slot.
HANDLE ClaimPipe(DWORD slot) {
  wchar_t name[feed::kPipeNameLength];
  feed::SlotPipeName(slot, name);
  const HANDLE pipe =
      CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
  DWORD instances = 0;
  // Wine makes a first instance beside others: being the only one is the test.
  if (pipe != INVALID_HANDLE_VALUE &&
      (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
       instances != 1)) {
    CloseHandle(pipe);
    return INVALID_HANDLE_VALUE;
  }
  return pipe;
}

// Every slot, held by this process for as long as the object lives.
class AllSlotsHeld {
 public:
  AllSlotsHeld() {
    for (DWORD slot = 0; slot < feed::kSlotCount; ++slot) pipes_.push_back(ClaimPipe(slot));
  }
  AllSlotsHeld(const AllSlotsHeld&) = delete;
  AllSlotsHeld& operator=(const AllSlotsHeld&) = delete;
  ~AllSlotsHeld() {
    for (const HANDLE pipe : pipes_) {
      if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    }
  }
  bool All() const { return std::count(pipes_.begin(), pipes_.end(), INVALID_HANDLE_VALUE) == 0; }

 private:
  std::vector<HANDLE> pipes_;
};

// The slots someone still holds, as "3 5".
std::string TakenSlots() {
  std::string taken;
  for (DWORD slot = 0; slot < feed::kSlotCount; ++slot) {
    const HANDLE pipe = ClaimPipe(slot);
    if (pipe == INVALID_HANDLE_VALUE) {
      taken += (taken.empty() ? "" : " ") + std::to_string(slot + 1);
    } else {
      CloseHandle(pipe);
    }
  }
  return taken;
}

const Finding* FindingOf(const DoctorReport& report, const std::string& id) {
  for (const Finding& finding : report.findings) {
    if (finding.id == id) return &finding;
  }
  return nullptr;
}

std::string ResultOf(const DoctorReport& report, const std::string& id) {
  const Finding* finding = FindingOf(report, id);
  return finding ? finding->result : "missing";
}

const char* const kFeedIds[] = {
    "feed-registration", "feed-slot",   "feed-camera",  "feed-media-source", "feed-formats",
    "feed-attach",       "feed-frames", "feed-colours", "feed-rate",         "feed-latency"};

// The camera's calls after its creation: whatever the trial did, it ends
// with the camera removed, shut down and released.
void ExpectCameraGone(const std::vector<std::string>& calls) {
  ASSERT_GE(calls.size(), 3u) << testing::PrintToString(calls);
  const std::vector<std::string> last(calls.end() - 3, calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{Remove(), "camera1.Shutdown -> 0x00000000", kRelease}))
      << testing::PrintToString(calls);
}

enum class Slots { Free, AllHeld };

struct FeedTrialRow {
  const char* name;
  std::wstring registeredAt;  // empty: the slots are not registered
  Slots slots;
  // feed-registration to feed-latency; "*" takes ok or warn (figures that
  // depend on the machine's load).
  std::vector<const char*> results;
  DWORD exitStatus;
  bool cameraMade;
  std::vector<const char*> mentioned;
  Environment environment = {};
  DWORD registeredSlots = feed::kSlotCount;
  DWORD smartAppControl = kNoSmartAppControl;
};

void PrintTo(const FeedTrialRow& row, std::ostream* out) {
  *out << row.name;
}

class FeedTrial : public testing::TestWithParam<FeedTrialRow> {};

TEST_P(FeedTrial, ReportsEachStepAndLeavesNoCameraOrSlot) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "changes the system: Wine only";
  const FeedTrialRow& row = GetParam();
  SystemState system(false, CameraApi::Present, FrameServer::OnDemand);
  SlotsRegistered registration(row.registeredAt, row.registeredSlots);
  SmartAppControlSetting smartAppControl(row.smartAppControl);
  ASSERT_EQ(TakenSlots(), "") << "a slot was taken before the case";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON form" : "text form");
    TempJournal journal;
    Environment environment = row.environment;
    environment.emplace_back(L"STANDIN_JOURNAL", journal.Path());
    environment.emplace_back(L"STANDIN_CAMERAS", journal.CamerasFolder());
    DoctorReport report;
    if (row.slots == Slots::AllHeld) {
      AllSlotsHeld held;
      ASSERT_TRUE(held.All());
      report = json ? RunDoctorJson({L"--try-feed"}, environment)
                    : RunDoctorText({L"--try-feed"}, environment);
    } else {
      report = json ? RunDoctorJson({L"--try-feed"}, environment)
                    : RunDoctorText({L"--try-feed"}, environment);
    }
    EXPECT_EQ(report.malformed, "") << report.output;
    // What a user would see, for ctest -V (docs/windows.md shows a pass).
    if (!json) printf("%s", report.output.c_str());
    for (size_t i = 0; i < row.results.size(); ++i) {
      const std::string seen = ResultOf(report, kFeedIds[i]);
      if (std::string(row.results[i]) == "*") {
        EXPECT_TRUE(seen == "ok" || seen == "warn") << kFeedIds[i] << " " << report.output;
      } else {
        EXPECT_EQ(seen, row.results[i]) << kFeedIds[i] << " " << report.output;
      }
    }
    EXPECT_EQ(ResultOf(report, "feed-interrupted"), "missing") << report.output;
    EXPECT_EQ(report.exitStatus, row.exitStatus) << report.output;
    if (!json) {
      for (const char* text : row.mentioned) {
        EXPECT_NE(report.output.find(text), std::string::npos) << text << "\n" << report.output;
      }
    }
    const std::vector<std::string> calls = journal.Calls();
    if (row.cameraMade) {
      ExpectCameraGone(calls);
    } else {
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const std::string& call) {
                                return call.rfind("MFCreateVirtualCamera", 0) == 0;
                              }),
                0)
          << testing::PrintToString(calls);
    }
    EXPECT_EQ(TakenSlots(), "") << "a slot was left taken";
    RemoveDirectoryW(journal.CamerasFolder().c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, FeedTrial,
    testing::Values(
        FeedTrialRow{"Passes",
                     FeedSource(),
                     Slots::Free,
                     {"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "*", "*"},
                     0,
                     true,
                     {"feed-formats: stream 0: NV12 1280x720 30 fps",
                      "feed-attach: the feed source attached to slot 1's pipe and asked for NV12 "
                      "1280x720",
                      "red, green, blue and white as sent", "of the doctor's frames a second",
                      "median ", " ms, worst "}},
        FeedTrialRow{"NotRegistered",
                     L"",
                     Slots::Free,
                     {"fail", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped",
                      "skipped", "skipped", "skipped"},
                     1,
                     false,
                     {"none of the feed's eight slots is registered", "Fix: install Quillmere"}},
        // The trial goes on over slot 1, which is registered.
        FeedTrialRow{"TwoSlotsNotRegistered",
                     FeedSource(),
                     Slots::Free,
                     {"fail", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "*", "*"},
                     1,
                     true,
                     {"slots 7, 8 of 8 are not registered", "Fix: install Quillmere"},
                     {},
                     6},
        FeedTrialRow{"NoFreeSlot",
                     FeedSource(),
                     Slots::AllHeld,
                     {"ok", "fail", "skipped", "skipped", "skipped", "skipped", "skipped",
                      "skipped", "skipped", "skipped"},
                     1,
                     false,
                     {"all eight feed slots are in use", "each feed camera an app holds"}},
        // The slots' DLL exports a class factory that serves no class.
        FeedTrialRow{"SourceActivationFails",
                     FixtureFolder() + L"valid.dll",
                     Slots::Free,
                     {"ok", "ok", "ok", "fail", "skipped", "skipped", "skipped", "skipped",
                      "skipped", "skipped"},
                     1,
                     true,
                     {"IMFVirtualCamera::GetMediaSource failed: 0x80040111 "
                      "(CLASS_E_CLASSNOTAVAILABLE"}},
        // The stand-in's own source, which cannot start: a status the doctor
        // has no meaning for, so it explains a camera in use.
        FeedTrialRow{
            "SourceDoesNotStart",
            FeedSource(),
            Slots::Free,
            {"ok", "ok", "ok", "ok", "ok", "fail", "skipped", "skipped", "skipped", "skipped"},
            1,
            true,
            {"feed-formats: stream 0: NV12 640x480 30 fps, YUY2 640x480 30 fps",
             "starting the source failed: 0x80004001",
             "exclusive control of a camera, and other apps must open it shared"},
            {{L"STANDIN_MEDIA_SOURCE", L"standin"}}},
        // The platform refuses to load the source while Smart App Control
        // is on: the likely cause is named.
        FeedTrialRow{"RefusedWhileSmartAppControlIsOn",
                     FeedSource(),
                     Slots::Free,
                     {"ok", "ok", "ok", "fail", "skipped", "skipped", "skipped", "skipped",
                      "skipped", "skipped"},
                     1,
                     true,
                     {"IMFVirtualCamera::GetMediaSource failed: 0x800711C7",
                      "Smart App Control is on, and is the likely cause",
                      "FAIL smart-app-control: Smart App Control is on"},
                     {{L"STANDIN_STATUS_GetMediaSource", L"0x800711C7"}},
                     feed::kSlotCount,
                     1},
        // A feed source of another release: its requests are refused.
        FeedTrialRow{
            "OnlySlate",
            OtherReleaseFeedSource(),
            Slots::Free,
            {"ok", "ok", "ok", "ok", "ok", "fail", "fail", "skipped", "skipped", "skipped"},
            1,
            true,
            {"its request could not be taken: 0x80070057", "only the slate (NO FEED)",
             "one release"}}),
    CaseName());

}  // namespace

namespace {

// Sets variables for the children this process starts, and puts them back.
class ChildVariables {
 public:
  explicit ChildVariables(const Environment& variables) : variables_(variables) {
    for (const auto& [name, value] : variables_)
      SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ChildVariables(const ChildVariables&) = delete;
  ChildVariables& operator=(const ChildVariables&) = delete;
  ~ChildVariables() {
    for (const auto& [name, value] : variables_) SetEnvironmentVariableW(name.c_str(), nullptr);
  }

 private:
  Environment variables_;
};

bool JournalHas(const TempJournal& journal, const std::string& call) {
  const std::vector<std::string> calls = journal.Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A console event, delivered as the console delivers it: a thread started
// in the process at kernelbase's CtrlRoutine, which runs the process's
// control handlers. (Wine 8's GenerateConsoleCtrlEvent fails without a
// console of its own, which a ctest run has not.)
HRESULT SendConsoleEvent(HANDLE process, DWORD event) {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (!routine) return HRESULT_FROM_WIN32(GetLastError());
  // System DLLs sit at one address in every process.
  const HANDLE thread =
      CreateRemoteThread(process, nullptr, 0, routine,
                         reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (!thread) return HRESULT_FROM_WIN32(GetLastError());
  CloseHandle(thread);
  return S_OK;
}

bool JournalHasPrefix(const TempJournal& journal, const std::string& prefix) {
  const std::vector<std::string> calls = journal.Calls();
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

struct InterruptionRow {
  const char* name;
  bool feed;  // --try-feed, or --try over the valid fixture
  DWORD event;
  const char* result;  // the line that says the trial was cut short
};

void PrintTo(const InterruptionRow& row, std::ostream* out) {
  *out << row.name;
}

class Interruption : public testing::TestWithParam<InterruptionRow> {};

// Ctrl-C, or the console's closing, while the trial holds its camera: the
// camera is removed (and the feed's slot freed) before the doctor ends, and
// it says it was cut short. Without a handler the first ends the process
// at once, the camera still there.
TEST_P(Interruption, LeavesNoCameraOrSlot) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "changes the system: Wine only";
  const InterruptionRow& row = GetParam();
  SystemState system(false, CameraApi::Present, FrameServer::OnDemand);
  SlotsRegistered registration(row.feed ? FeedSource() : L"", feed::kSlotCount);
  ClassRegistration trialClass(ClassView::Machine, FixtureFolder() + L"valid.dll", L"Both", false);
  ASSERT_EQ(TakenSlots(), "") << "a slot was taken before the case";
  TempJournal journal;
  const std::wstring output = journal.Path() + L".out";
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  const HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  PROCESS_INFORMATION process = {};
  {
    Environment variables = {{L"STANDIN_JOURNAL", journal.Path()},
                             {L"STANDIN_CAMERAS", journal.CamerasFolder()}};
    if (!row.feed) {
      // The camera's Start takes its time: the event comes while it runs.
      variables.emplace_back(L"STANDIN_DELAY_Start", L"3000");
      variables.emplace_back(L"STANDIN_MEDIA_SOURCE", L"standin");
    }
    ChildVariables set(variables);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = file;
    startup.hStdError = file;
    std::wstring commandLine = BuildCommandLine(
        row.feed ? std::vector<std::wstring>{DoctorExecutable(), L"--try-feed"}
                 : std::vector<std::wstring>{DoctorExecutable(), trialClass.Clsid(), L"--try",
                                             L"Interrupted"});
    ASSERT_TRUE(CreateProcessW(DoctorExecutable().c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                               0, nullptr, nullptr, &startup, &process))
        << "CreateProcess error " << GetLastError();
  }
  CloseHandle(file);
  CloseHandle(process.hThread);
  // Once the source has been activated the feed trial is pulling samples;
  // once the camera exists the trial's Start is under way.
  const std::string under =
      row.feed ? "camera1.ActivateObject -> 0x00000000" : "MFCreateVirtualCamera";
  const ULONGLONG until = GetTickCount64() + kWait;
  while (!JournalHasPrefix(journal, under) && GetTickCount64() < until &&
         WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
  }
  EXPECT_TRUE(JournalHasPrefix(journal, under)) << under << " not within " << kWait << " ms";
  EXPECT_EQ(SendConsoleEvent(process.hProcess, row.event), S_OK);
  if (WaitForSingleObject(process.hProcess, kWait) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the doctor did not end within " << kWait << " ms of the event";
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, kWait);
  }
  DWORD exitStatus = 0;
  GetExitCodeProcess(process.hProcess, &exitStatus);
  CloseHandle(process.hProcess);
  std::string text;
  const HANDLE read = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (read != INVALID_HANDLE_VALUE) {
    char buffer[65536];
    DWORD length = 0;
    while (ReadFile(read, buffer, sizeof buffer, &length, nullptr) && length > 0) {
      text.append(buffer, length);
    }
    CloseHandle(read);
  }
  DeleteFileW(output.c_str());
  EXPECT_EQ(exitStatus, 1u) << text;
  EXPECT_NE(text.find(row.result), std::string::npos) << text;
  // Before the doctor ended, not by its end: the calls say so. The trial
  // asked nothing more of a camera once it was cut short.
  const std::vector<std::string> calls = journal.Calls();
  ExpectCameraGone(calls);
  if (!row.feed) {
    EXPECT_FALSE(JournalHasPrefix(journal, "camera1.GetMediaSource"))
        << testing::PrintToString(calls);
  }
  EXPECT_EQ(TakenSlots(), "") << "a slot was left taken";
  RemoveDirectoryW(journal.CamerasFolder().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Interruption,
    testing::Values(InterruptionRow{"FeedTrialCtrlC", true, CTRL_C_EVENT,
                                    "FAIL feed-interrupted: interrupted before the trial ended"},
                    InterruptionRow{"FeedTrialConsoleClosed", true, CTRL_CLOSE_EVENT,
                                    "FAIL feed-interrupted: interrupted before the trial ended"},
                    InterruptionRow{
                        "TrialCtrlC", false, CTRL_C_EVENT,
                        "skip trial-media-source: interrupted\r\nskip trial-formats: "
                        "interrupted\r\nFAIL trial-interrupted: interrupted during the trial; "
                        "the camera was removed"},
                    InterruptionRow{"TrialConsoleClosed", false, CTRL_CLOSE_EVENT,
                                    "FAIL trial-interrupted: interrupted during the trial"}),
    CaseName());

}  // namespace
