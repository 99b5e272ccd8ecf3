/*
 * Brings a Wine prefix to one baseline, once per process, and then lets scoped objects depart from
 * it for a single test case. PrepareDoctorSystem has to run first: SystemState's destructor goes
 * back to that baseline, not to whatever it found. The registry, System32 and the service manager
 * are shared by the whole prefix, so two live objects of the same kind can undo each other's
 * settings. Class registrations, the policy value and the trusted root are likewise undone by
 * destructors, which also clears them when a fatal assertion leaves a test early.
 */
#include "DoctorPrefix.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include "ExpectedCalls.h"
#include "HostProcess.h"
#include "SimulatedPlatform.h"

namespace {

const wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Wine's own setting for one program, which wins over the registry version.
const wchar_t kDoctorVersionKey[] = L"Software\\Wine\\AppDefaults\\QuillmereDoctor.exe";

std::wstring SystemFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\" + name;
}

// A fatal assertion ends just this helper, not its caller, so a caller goes on after a failed
// write. The byte count includes the terminating null: "10.0" is written as (4 + 1) * 2 = 10
// bytes.
void SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value,
               DWORD type = REG_SZ) {
  const LONG status = RegSetKeyValueW(root, key, name, type, value.c_str(),
                                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ASSERT_EQ(status, ERROR_SUCCESS) << "setting " << static_cast<const void*>(name);
}

const wchar_t kPolicyKey[] = L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy";
const wchar_t kPolicyValue[] = L"VerifiedAndReputablePolicyState";

// doctor_trusted_root.exe with an action on the fixtures' CA.
void RunTrustedRoot(const wchar_t* action) {
  HostLaunch launch;
  launch.executable = DriverFolder() + L"doctor_trusted_root.exe";
  launch.arguments = {action, SigningFolder() + L"ca.der"};
  launch.input = InputMode::NullDevice;
  launch.output = OutputMode::File;
  launch.errors = OutputMode::File;
  HostProcess helper;
  ASSERT_TRUE(helper.Start(launch)) << "CreateProcess error " << GetLastError();
  // Starts as something other than the expected 0, so a status that was not filled in cannot pass
  // for success.
  DWORD exitStatus = 0xFFFFFFFF;
  ASSERT_TRUE(helper.WaitForExit(kWait, &exitStatus)) << "doctor_trusted_root did not end";
  EXPECT_EQ(exitStatus, 0u) << "doctor_trusted_root " << static_cast<const void*>(action);
}

const wchar_t kFrameServerKey[] = L"SYSTEM\\CurrentControlSet\\Services\\FrameServer";

// Through the service manager, as an installer would, so that the manager
// knows the service as well as its key does: a key written behind its back
// is seen only by a manager started after it.
void SetFrameServer(FrameServer state) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr) << "OpenSCManager: error " << GetLastError();
  // Null is a normal answer here, meaning that the service does not exist; the branches below tell
  // the two situations apart.
  SC_HANDLE service = OpenServiceW(manager, L"FrameServer", SERVICE_ALL_ACCESS);
  // Disabled alone changes the start type. Restricted and AsLocalSystem start on demand like the
  // baseline and differ from it in SID type or account.
  const DWORD start = state == FrameServer::Disabled ? SERVICE_DISABLED : SERVICE_DEMAND_START;
  const wchar_t* const kAccount =
      state == FrameServer::AsLocalSystem ? L"LocalSystem" : L"NT AUTHORITY\\LocalService";
  if (state == FrameServer::Missing) {
    if (service) EXPECT_TRUE(DeleteService(service)) << "DeleteService: error " << GetLastError();
  } else if (service) {
    // SERVICE_NO_CHANGE and the null pointers keep the service's type, error control and command
    // line. Start type and account are both written each time, so going from Disabled or
    // AsLocalSystem back to OnDemand needs no knowledge of the earlier state.
    EXPECT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, kAccount, L"", nullptr))
        << "ChangeServiceConfig: error " << GetLastError();
  } else {
    service = CreateServiceW(manager, L"FrameServer", L"Windows Camera Frame Server",
                             SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                             SERVICE_ERROR_NORMAL, L"%SystemRoot%\\system32\\svchost.exe -k Camera",
                             nullptr, nullptr, nullptr, kAccount, L"");
    // A non-fatal check, so that the manager's handle is still closed below.
    EXPECT_NE(service, nullptr) << "CreateService: error " << GetLastError();
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The last handle closed, a deleted service's key is gone; a key left by
  // an earlier run that the manager never knew goes too.
  if (state == FrameServer::Missing) RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFrameServerKey);
  // Wine 8's manager neither takes nor gives the SID type: its key holds it.
  if (state == FrameServer::Restricted) {
    const DWORD restricted = SERVICE_SID_TYPE_RESTRICTED;
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFrameServerKey, L"ServiceSidType", REG_DWORD,
                              &restricted, sizeof restricted),
              ERROR_SUCCESS);
  } else if (state != FrameServer::Missing) {
    // Takes away what an earlier Restricted state left. The result is ignored because the value is
    // usually absent.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kFrameServerKey, L"ServiceSidType");
  }
}

}  // namespace

namespace {

const std::wstring kCameraApi = SystemFile(L"mfsensorgroup.dll");
// In the same folder as the DLL itself, so putting it away and back is a plain rename.
const std::wstring kCameraApiAway = SystemFile(L"mfsensorgroup.dll.away");

}  // namespace

bool PrepareDoctorSystem() {
  // Outside Wine nothing is touched, and callers skip their test on false.
  if (!IsWine()) return false;
  static bool prepared = false;
  if (prepared) return true;
  // Set before the work starts: a step that fails is reported in the first case and not tried
  // again in later ones.
  prepared = true;
  SetString(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentVersion", L"10.0");
  SetString(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentBuildNumber", L"22000");
  RegDeleteTreeW(HKEY_CURRENT_USER, kDoctorVersionKey);
  // A case that failed half-way may have left the API put away.
  MoveFileExW(kCameraApiAway.c_str(), kCameraApi.c_str(), MOVEFILE_REPLACE_EXISTING);
  const std::wstring standin = DriverFolder() + L"standins\\mfsensorgroup.dll";
  EXPECT_TRUE(CopyFileW(standin.c_str(), kCameraApi.c_str(), FALSE))
      << "installing the camera API stand-in: error " << GetLastError();
  SetFrameServer(FrameServer::OnDemand);
  // A case that failed half-way may have left it set.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyValue);
  return true;
}

SystemState::SystemState(bool windows10, CameraApi cameraApi, FrameServer frameServer)
    : windows10_(windows10), cameraApi_(cameraApi), frameServer_(frameServer) {
  if (windows10_) SetString(HKEY_CURRENT_USER, kDoctorVersionKey, L"Version", L"win10");
  if (cameraApi_ != CameraApi::Present) {
    EXPECT_TRUE(MoveFileExW(kCameraApi.c_str(), kCameraApiAway.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "error " << GetLastError();
  }
  if (cameraApi_ == CameraApi::WithoutVirtualCameras) {
    const std::wstring windows10 = DriverFolder() + L"doctor-windows10\\mfsensorgroup.dll";
    EXPECT_TRUE(CopyFileW(windows10.c_str(), kCameraApi.c_str(), FALSE))
        << "error " << GetLastError();
  }
  if (frameServer_ != FrameServer::OnDemand) SetFrameServer(frameServer_);
}

SystemState::~SystemState() {
  if (windows10_) RegDeleteTreeW(HKEY_CURRENT_USER, kDoctorVersionKey);
  if (cameraApi_ != CameraApi::Present) {
    MoveFileExW(kCameraApiAway.c_str(), kCameraApi.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (frameServer_ != FrameServer::OnDemand) SetFrameServer(FrameServer::OnDemand);
}

ClassRegistration::ClassRegistration(ClassView view, const std::wstring& path,
                                     const wchar_t* threadingModel, bool expandable) {
  GUID clsid = {};
  CoCreateGuid(&clsid);
  // A GUID in braces takes 38 characters and a null, so 39 of the 40 are used.
  wchar_t text[40];
  StringFromGUID2(clsid, text, 40);
  clsid_ = text;
  // The CLSID is already stored, so Clsid() gives a well-formed id that nothing has registered.
  if (view == ClassView::None) return;
  const HKEY root = view == ClassView::UserOnly ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const REGSAM bits = view == ClassView::Machine32Only ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const std::wstring key = L"Software\\Classes\\CLSID\\" + clsid_ + L"\\InprocServer32";
  HKEY handle = nullptr;
  const LONG created = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | bits,
                                       nullptr, &handle, nullptr);
  EXPECT_EQ(created, ERROR_SUCCESS);
  if (created != ERROR_SUCCESS) return;
  const auto set = [&](const wchar_t* name, const std::wstring& value, DWORD type) {
    EXPECT_EQ(RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  set(nullptr, path, expandable ? REG_EXPAND_SZ : REG_SZ);
  // Null leaves the value out altogether, which is a different case from an empty string.
  if (threadingModel) set(L"ThreadingModel", threadingModel, REG_SZ);
  RegCloseKey(handle);
}

// Tries the user's key and both machine views whatever the constructor wrote, so the view need not
// be remembered; a missing key is no error here.
ClassRegistration::~ClassRegistration() {
  const std::wstring key = L"Software\\Classes\\CLSID\\" + clsid_;
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  // RegDeleteTreeW takes no view flag. The parent key is therefore opened in each view and the
  // class deleted relative to that handle.
  for (const REGSAM bits : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0, KEY_ALL_ACCESS | bits,
                      &classes) == ERROR_SUCCESS) {
      RegDeleteTreeW(classes, clsid_.c_str());
      RegCloseKey(classes);
    }
  }
}

std::wstring FixtureFolder() {
  return DriverFolder() + L"doctor-fixtures\\";
}

SmartAppControlSetting::SmartAppControlSetting(DWORD value) {
  // Writes nothing and relies on the value being absent already, as PrepareDoctorSystem and the
  // destructor leave it.
  if (value == kNoSmartAppControl) return;
  EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyValue, REG_DWORD, &value,
                            sizeof value),
            ERROR_SUCCESS);
}

SmartAppControlSetting::~SmartAppControlSetting() {
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyValue);
}

TrustedTestRoot::TrustedTestRoot(bool trusted) : trusted_(trusted) {
  RunTrustedRoot(trusted_ ? L"add" : L"remove");
}

TrustedTestRoot::~TrustedTestRoot() {
  // With trusted_ false the constructor has already removed the CA, so nothing is left to undo.
  if (trusted_) RunTrustedRoot(L"remove");
}

std::wstring SigningFolder() {
  return DriverFolder() + L"doctor-signing\\";
}
