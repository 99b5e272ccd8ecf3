// The live trial against the stand-in camera service, whose media source is
// built with Wine's Media Foundation: each step's result, the camera
// removed, shut down and released on every path, and never a camera a host
// holds. The stand-in refuses camera API calls made before COM and Media
// Foundation start, so each journal's first line shows that order.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DoctorPrefix.h"
#include "DoctorRun.h"
#include "ExpectedCalls.h"
#include "HostProcess.h"
#include "Journal.h"
#include "Regsvr32.h"

namespace {

// The hexadecimal literal is unsigned and lies above the range of the signed 32-bit HRESULT, so
// the cast spells out the conversion to a negative value, which is what FAILED tests for. The same
// holds for the two statuses below.
constexpr HRESULT kCallFailed = static_cast<HRESULT>(0x800706BE);
constexpr HRESULT kErrorInDll = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT kIntegrityPolicyViolation = static_cast<HRESULT>(0x800711C7);
// The space, the apostrophe and the non-ASCII letter must survive the trip through the command
// line into the journal. The hex escape has to stay last or be followed by a non-hex character,
// because it takes in every hex digit after it.
const std::wstring kTrialName = L"Doctor's trial \x00E9";

// One case of the trial. The members with defaults come last, so a row that needs a present camera
// API and no Smart App Control setting can leave them out.
struct TrialRow {
  const char* name;
  // Pairs of a call's name and the status it is to return, passed to the doctor's process as
  // environment variables. A row that makes MFCreateVirtualCamera fail must list it first, because
  // the test looks for it in the first pair alone.
  Statuses statuses;
  // trial-create, trial-start, trial-media-source, trial-formats.
  std::vector<const char*> results;
  // A failed step gives 1, and so does a trial skipped for want of a camera API. A warning leaves
  // it 0, as when removal fails after a good trial.
  DWORD exitStatus;
  // The camera's calls after MFCreateVirtualCamera, in order.
  std::vector<std::string> calls;
  // Text the report must contain, or null for no such check. It is looked for in the text form
  // alone, since the phrases follow that form's wording and layout, down to a line ending in one
  // row.
  const char* mentioned;
  // Any value but Present makes the test expect an empty journal, whatever the row's calls say.
  CameraApi cameraApi = CameraApi::Present;
  DWORD smartAppControl = kNoSmartAppControl;
};

// Rows print as their names in test listings.
void PrintTo(const TrialRow& row, std::ostream* out) {
  *out << row.name;
}

// The end of the journal in each row whose camera was created, whichever step failed. The row
// where removal fails writes the three calls out instead, to show that shutdown and release still
// follow a failed Remove.
const std::vector<std::string> kTeardown = {Remove(), "camera1.Shutdown -> 0x00000000", kRelease};

// Takes its first list by value and appends to that copy, so the shared constants stay as they
// are. Nested for the Succeeds row, it gives one start, three source calls and three teardown
// calls, seven in order.
std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The count of 0 on the release shows that the doctor kept no reference to the source. In the rows
// these calls stand before the teardown, so the source must be let go while the camera still
// exists.
const std::vector<std::string> kSourceCalls = {
    "camera1.GetMediaSource mediaSource=set -> 0x00000000",
    "source1.CreatePresentationDescriptor -> 0x00000000", "source1.Release count=0"};

class Trial : public testing::TestWithParam<TrialRow> {};

TEST_P(Trial, ReportsEachStepAndNeverLeavesTheCamera) {
  // The skip returns from the test here, so it must stay ahead of the objects below, which change
  // the class registration and system settings.
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "changes the system: Wine only";
  const TrialRow& row = GetParam();
  ClassRegistration registration(ClassView::Machine, FixtureFolder() + L"valid.dll", L"Both",
                                 false);
  SystemState system(false, row.cameraApi, FrameServer::OnDemand);
  SmartAppControlSetting smartAppControl(row.smartAppControl);
  const std::vector<std::wstring> arguments = {registration.Clsid(), L"--try", kTrialName};
  // Both forms run against the same registration and system state, but each pass has its own
  // journal and environment, so the calls of the first run cannot show up in the second.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON form" : "text form");
    TempJournal journal;
    Environment environment = StatusVariables(row.statuses);
    environment.emplace_back(L"STANDIN_JOURNAL", journal.Path());
    // The journaled stand-in source: these rows test the calls made on it.
    environment.emplace_back(L"STANDIN_MEDIA_SOURCE", L"standin");
    const DoctorReport report =
        json ? RunDoctorJson(arguments, environment) : RunDoctorText(arguments, environment);
    EXPECT_EQ(report.malformed, "") << report.output;
    // Fatal, because the loop below reads findings 16 to 19, and a shorter report would be read
    // past its end.
    ASSERT_EQ(report.findings.size(), 20u) << report.output;
    const char* const ids[] = {"trial-create", "trial-start", "trial-media-source",
                               "trial-formats"};
    for (size_t i = 0; i < 4; ++i) {
      // The trial's four steps are the last findings, in the order of the ids: i = 0 reads finding
      // 16, trial-create, and i = 3 reads finding 19, trial-formats.
      EXPECT_EQ(report.findings[16 + i], (Finding{ids[i], row.results[i], {}})) << report.output;
    }
    EXPECT_EQ(report.exitStatus, row.exitStatus);
    if (row.mentioned && !json) {
      EXPECT_NE(report.output.find(row.mentioned), std::string::npos) << report.output;
    }
    // Two calls open the journal wherever the API is present: the support query and the creation.
    // The creation is expected with the row's status if that is the call set to fail, otherwise
    // with S_OK. The test for an empty list must come first, as it guards the read of the first
    // pair.
    std::vector<std::string> expected = {
        "MFIsVirtualCameraTypeSupported type=0 supported=set -> 0x00000000",
        Create(kTrialName + L" (Quillmere doctor)", registration.Clsid(),
               row.statuses.empty() || row.statuses[0].first != L"MFCreateVirtualCamera"
                   ? S_OK
                   : row.statuses[0].second)};
    expected.insert(expected.end(), row.calls.begin(), row.calls.end());
    // Without virtual camera support not even the query may be journaled, so the two opening calls
    // are dropped as well.
    if (row.cameraApi != CameraApi::Present) expected.clear();
    // The whole lists are compared, so an extra, missing or reordered call fails the row. Succeeds
    // expects nine entries, the two opening calls and its seven; CreateFails expects just the two.
    EXPECT_EQ(journal.Calls(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Trial,
    testing::Values(
        TrialRow{"Succeeds",
                 {},
                 {"ok", "ok", "ok", "ok"},
                 0,
                 Join(Join({Start()}, kSourceCalls), kTeardown),
                 "trial-formats: stream 0: NV12 640x480 30 fps, YUY2 640x480 30 fps"},
        TrialRow{"CreateFails",
                 {{L"MFCreateVirtualCamera", kClassNotRegistered}},
                 {"fail", "skipped", "skipped", "skipped"},
                 1,
                 {},
                 "0x80040154 (REGDB_E_CLASSNOTREG"},
        TrialRow{"StartFails",
                 {{L"Start", kCallFailed}},
                 {"ok", "fail", "skipped", "skipped"},
                 1,
                 Join({Start(kCallFailed)}, kTeardown),
                 "0x800706BE (RPC_S_CALL_FAILED"},
        TrialRow{"GetMediaSourceFails",
                 {{L"GetMediaSource", kAccessDenied}},
                 {"ok", "ok", "fail", "skipped"},
                 1,
                 Join({Start(), "camera1.GetMediaSource mediaSource=set -> 0x80070005"}, kTeardown),
                 "0x80070005 (E_ACCESSDENIED"},
        TrialRow{
            "SourceFailsToLoad",
            {{L"CreatePresentationDescriptor", kErrorInDll}},
            {"ok", "ok", "fail", "skipped"},
            1,
            Join({Start(), "camera1.GetMediaSource mediaSource=set -> 0x00000000",
                  "source1.CreatePresentationDescriptor -> 0x800401F9", "source1.Release count=0"},
                 kTeardown),
            "0x800401F9 (CO_E_ERRORINDLL"},
        TrialRow{
            "SourceRefusedByApplicationControl",
            {{L"CreatePresentationDescriptor", kIntegrityPolicyViolation}},
            {"ok", "ok", "fail", "skipped"},
            1,
            Join({Start(), "camera1.GetMediaSource mediaSource=set -> 0x00000000",
                  "source1.CreatePresentationDescriptor -> 0x800711C7", "source1.Release count=0"},
                 kTeardown),
            "0x800711C7 (ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION"},
        // With Smart App Control on, its refusal is the likely cause; a
        // status that is no refusal to load is not put down to it.
        TrialRow{
            "SourceRefusedWhileSmartAppControlIsOn",
            {{L"CreatePresentationDescriptor", kIntegrityPolicyViolation}},
            {"ok", "ok", "fail", "skipped"},
            1,
            Join({Start(), "camera1.GetMediaSource mediaSource=set -> 0x00000000",
                  "source1.CreatePresentationDescriptor -> 0x800711C7", "source1.Release count=0"},
                 kTeardown),
            "unsigned or untrusted file); Smart App Control is on, and is the likely cause",
            CameraApi::Present,
            1},
        TrialRow{"StartFailsWhileSmartAppControlIsOn",
                 {{L"Start", kCallFailed}},
                 {"ok", "fail", "skipped", "skipped"},
                 1,
                 Join({Start(kCallFailed)}, kTeardown),
                 "crashed inside the frame server) Fix: test the media source itself\r\n",
                 CameraApi::Present,
                 1},
        TrialRow{"RemovalFailsAfterAGoodTrial",
                 {{L"Remove", kCallFailed}},
                 {"ok", "ok", "ok", "warn"},
                 0,
                 Join(Join({Start()}, kSourceCalls),
                      {Remove(kCallFailed), "camera1.Shutdown -> 0x00000000", kRelease}),
                 "removing the camera failed: 0x800706BE"},
        TrialRow{"NoCameraApi",
                 {},
                 {"skipped", "skipped", "skipped", "skipped"},
                 1,
                 {},
                 "skip trial-create: the system has no camera API",
                 CameraApi::Missing},
        TrialRow{"Windows10CameraApi",
                 {},
                 {"skipped", "skipped", "skipped", "skipped"},
                 1,
                 {},
                 "skip trial-create: the system has no camera API",
                 CameraApi::WithoutVirtualCameras}),
    CaseName());

// Cameras are keyed by their parameters: a trial under a held host's own
// name and CLSID must make a camera of its own, or its removal takes the
// host's camera, and the host's own removal then fails.
TEST(Doctor, HeldHostSurvivesATrialWithItsNameAndClsid) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "changes the system: Wine only";
  ClassRegistration registration(ClassView::Machine, FixtureFolder() + L"valid.dll", L"Both",
                                 false);
  SystemState system(false, CameraApi::Present, FrameServer::OnDemand);
  // The host and the doctor write to separate journals, so the host's calls can be checked at the
  // end without the trial's mixed in.
  TempJournal hostJournal;
  const HostLaunch launch =
      SimulatedLaunch(Platform::CameraService, hostJournal, {kTrialName, registration.Clsid()});
  // The doctor sees the host's cameras, as on a real system.
  const std::wstring cameras = hostJournal.CamerasFolder();
  HostProcess host;
  ASSERT_TRUE(host.Start(launch)) << "CreateProcess error " << GetLastError();
  // The doctor must not start before the host reports that it is ready, or the trial could finish
  // with no held camera to endanger.
  ASSERT_TRUE(host.WaitForLine(kWait));
  ASSERT_EQ(host.Output(), kReady);

  TempJournal doctorJournal;
  // The doctor is given the host's cameras folder with the host's own name and class, which sets
  // up the clash this test is about.
  const DoctorReport report = RunDoctorText({registration.Clsid(), L"--try", kTrialName},
                                            {{L"STANDIN_CAMERAS", cameras},
                                             {L"STANDIN_JOURNAL", doctorJournal.Path()},
                                             {L"STANDIN_MEDIA_SOURCE", L"standin"}});
  const std::vector<std::string> calls = doctorJournal.Calls();
  EXPECT_EQ(report.exitStatus, 0u) << report.output << testing::PrintToString(calls);
  ASSERT_GE(calls.size(), 2u) << report.output;
  // Entry 0 is the support query, so entry 1 is the creation. The class is the host's, and the
  // suffix on the name is what keeps the two cameras apart.
  EXPECT_EQ(calls[1], Create(kTrialName + L" (Quillmere doctor)", registration.Clsid()));

  // Closing the input lets the host finish. It comes after the trial, so that the host holds its
  // camera throughout and removes it afterwards.
  host.CloseInput();
  // Starts as a value that cannot pass for success, so a status left unset would fail the check
  // below.
  DWORD exitStatus = 0xFFFFFFFF;
  ASSERT_TRUE(host.WaitForExit(kWait, &exitStatus));
  EXPECT_EQ(exitStatus, 0u);
  EXPECT_EQ(hostJournal.Calls(), CameraCalls(kTrialName, registration.Clsid()));
  // RemoveDirectoryW deletes a folder only when it is empty, so this waits until both processes
  // are done with it.
  RemoveDirectoryW(cameras.c_str());
}

// The stand-in service activates the registered class as the frame server
// does, so the trial runs the project's own test-pattern source end to end.
TEST(Doctor, TrialActivatesTheRegisteredTestPatternSource) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "changes the system: Wine only";
  const std::wstring dll = DriverFolder() + L"QuillmereTestPattern.dll";
  SystemState system(false, CameraApi::Present, FrameServer::OnDemand);
  const Regsvr32Registration registration(dll);
  // Fatal, since the trial needs the registered class and its later failures would hide the real
  // cause.
  ASSERT_TRUE(registration.Registered());
  TempJournal journal;
  const DoctorReport report = RunDoctorText(
      {L"{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}", L"--try", kTrialName},
      {{L"STANDIN_JOURNAL", journal.Path()}, {L"STANDIN_CAMERAS", journal.CamerasFolder()}});
  EXPECT_EQ(report.exitStatus, 0u) << report.output;
  EXPECT_NE(report.output.find("ok   trial-formats: stream 0: NV12 1280x720 30 fps"),
            std::string::npos)
      << report.output;
  const std::vector<std::string> calls = journal.Calls();
  // These calls are looked for one by one, at any position, so other calls may stand between them.
  // Their order is not checked.
  for (const char* call :
       {"camera1.CoGetClassObject -> 0x00000000", "camera1.CreateInstance -> 0x00000000",
        "camera1.ActivateObject -> 0x00000000"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end())
        << call << " " << testing::PrintToString(calls);
  }
  // Guards the step back of three entries below, which would leave the vector if the journal were
  // shorter.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()), kTeardown);
  RemoveDirectoryW(journal.CamerasFolder().c_str());
}

}  // namespace
