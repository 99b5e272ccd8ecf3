/*
 * Answers four questions about the system, each as one CheckResult that carries what was found
 * and, on failure, a remedy. The order of calls matters: the camera API check loads the binding
 * whose function pointers the type check then uses, and the type check also needs the platform
 * start-up to have been attempted. The service check reads the registry and the service manager
 * itself, but takes the account and SID type from a configuration its caller read beforehand.
 */
#include "doctor/SystemChecks.h"

#include <string>

#include "doctor/FrameServerAccount.h"
#include "doctor/StatusMeaning.h"

// Declared by hand because the function belongs to the driver kit's headers; ntdll exports it.
extern "C" LONG WINAPI RtlGetVersion(OSVERSIONINFOW* version);

namespace {

// Windows 11 still reports major version 10, so only the build number tells it from Windows 10.
constexpr DWORD kFirstCameraBuild = 22000;
const wchar_t kPrivacyFix[] =
    L"open Settings > Privacy & security > Camera and turn on both \"Camera access\" and "
    L"\"Let desktop apps access your camera\"";

// What sc qc and sc qsidtype would say of the account and the SID type: a
// restricted SID type makes the service's token write-restricted, so that
// a write passes only where the write-restricted SID, or another
// restricting SID, is granted it too.
std::wstring DescribeIdentity(const FrameServerConfig& config) {
  // The account and the SID type are read separately and fail separately: an unreadable account
  // still lets the SID type be described after it.
  std::wstring text =
      config.read ? L"it runs as " + FrameServerAccountName(config)
                  : L"its account cannot be read (error " + std::to_wstring(config.error) + L")";
  // Without a successful read sidType means nothing, so the text ends here with the error instead.
  if (!config.sidTypeRead) {
    return text + L"; its service SID type cannot be read (error " +
           std::to_wstring(config.sidTypeError) + L")";
  }
  text += L"; its service SID type is " + SidTypeName(config.sidType);
  if (config.sidType == SERVICE_SID_TYPE_RESTRICTED) text += L", so its token is write-restricted";
  return text;
}

}  // namespace

CheckResult CheckWindowsBuild() {
  // RtlGetVersion, unlike GetVersionEx, is not shimmed to the version the
  // executable's manifest claims to know.
  OSVERSIONINFOW version = {};
  // Must be set before the call: the size says which form of the structure was passed.
  version.dwOSVersionInfoSize = sizeof version;
  RtlGetVersion(&version);
  const std::wstring found = L"Windows " + std::to_wstring(version.dwMajorVersion) + L"." +
                             std::to_wstring(version.dwMinorVersion) + L" build " +
                             std::to_wstring(version.dwBuildNumber);
  // 10.0.19045 fails and 10.0.22631 passes. A major version above 10 passes whatever its build,
  // since build numbers are compared only within version 10.
  if (version.dwMajorVersion > 10 ||
      (version.dwMajorVersion == 10 && version.dwBuildNumber >= kFirstCameraBuild)) {
    return Ok("windows-build", found);
  }
  return Fail("windows-build", found + L": virtual cameras need build 22000 or later",
              L"update to Windows 11");
}

CheckResult CheckCameraApi(CameraApiBinding* api) {
  const DWORD error = api->Load();
  if (error != ERROR_SUCCESS) {
    return Fail(
        "camera-api",
        L"mfsensorgroup.dll cannot be loaded from System32 (error " + std::to_wstring(error) + L")",
        L"use Windows 11 build 22000 or later; on an N edition, install the Media "
        L"Feature Pack");
  }
  // The DLL loaded, so a null pointer here means the export is absent. Later checks and the trial
  // use the same null test to tell that there is no camera API.
  if (!api->Create()) {
    return Fail("camera-api",
                L"mfsensorgroup.dll in System32 does not export MFCreateVirtualCamera, as on "
                L"Windows 10",
                L"update to Windows 11 (build 22000 or later)");
  }
  return Ok("camera-api", L"mfsensorgroup.dll in System32 exports MFCreateVirtualCamera");
}

CheckResult CheckCameraTypeSupported(const CameraApiBinding& api, const PlatformStartup& platform) {
  const char* const id = "camera-type-supported";
  // Comes before the platform test: main starts the platform only when the API exists, so the
  // other order would report a start-up failure where camera-api has already named the cause.
  if (!api.Create()) return Skipped(id, L"the system has no camera API");
  if (!platform.Started()) {
    return Fail(
        id, std::wstring(platform.FailedCall()) + L" failed: " + DescribeStatus(platform.Status()),
        MeaningOf(platform.Status()).fix);
  }
  // Looked up apart from MFCreateVirtualCamera, so one export may be there without the other;
  // calling through a null pointer would crash.
  const auto isTypeSupported = api.IsTypeSupported();
  if (!isTypeSupported) {
    return Fail(id, L"mfsensorgroup.dll does not export MFIsVirtualCameraTypeSupported",
                L"update Windows");
  }
  BOOL supported = FALSE;
  const HRESULT status = isTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported);
  // Tested ahead of the general failure branch, which would give the status table's fix instead of
  // the privacy settings to change.
  if (status == E_ACCESSDENIED) {
    return Fail(id,
                L"MFIsVirtualCameraTypeSupported: " + DescribeStatus(status) +
                    L": privacy settings deny camera access",
                kPrivacyFix);
  }
  if (FAILED(status)) {
    return Fail(id, L"MFIsVirtualCameraTypeSupported: " + DescribeStatus(status),
                MeaningOf(status).fix);
  }
  // The call itself succeeded and answered no, so there is no status to describe.
  if (!supported) {
    return Fail(id, L"the system does not support software camera sources",
                L"update Windows, and check that no policy disables virtual cameras");
  }
  return Ok(id, L"software camera sources are supported");
}

CheckResult CheckFrameServerService(const FrameServerConfig& config) {
  const char* const id = "frame-server-service";
  const wchar_t kRepair[] =
      L"the Windows Camera Frame Server service is part of Windows: repair the installation "
      L"(sfc /scannow)";
  // The start type from the service's own key, the service manager's store:
  // Wine's manager was seen to show other processes a start type one
  // change old, the key never.
  DWORD start = 0;
  // In and out: RegGetValueW takes the buffer's capacity here and writes back the bytes stored. A
  // value that is not a DWORD is refused as an error and ends in the second branch below.
  DWORD size = sizeof start;
  const LONG status =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\FrameServer",
                   L"Start", RRF_RT_REG_DWORD, nullptr, &start, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    return Fail(id, L"there is no FrameServer service", kRepair);
  }
  if (status != ERROR_SUCCESS) {
    return Fail(id,
                L"the FrameServer service's configuration cannot be read (error " +
                    std::to_wstring(status) + L")",
                kRepair);
  }
  // Its state, for the record only: it starts when a camera is first used,
  // so stopped is its normal state.
  std::wstring state = L"state unknown";
  // Asks only for the rights to connect and to query the status. If any of these calls fails, the
  // state stays "state unknown" and the outcome does not change.
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service =
      manager ? OpenServiceW(manager, L"FrameServer", SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS current = {};
  if (service && QueryServiceStatus(service, &current)) {
    state = current.dwCurrentState == SERVICE_RUNNING   ? L"running"
            : current.dwCurrentState == SERVICE_STOPPED ? L"stopped"
                                                        : L"starting or stopping";
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  // Only the disabled start type fails the check. Both handles are already closed, so neither
  // return leaks one.
  if (start == SERVICE_DISABLED) {
    return Fail(id, L"the FrameServer service is disabled (" + state + L")",
                L"set it to start on demand: sc config FrameServer start= demand (as an "
                L"administrator)");
  }
  // An account or SID type that could not be read appears in this text but does not fail the
  // check.
  return Ok(id,
            L"the FrameServer service is enabled (" + state + L"); " + DescribeIdentity(config));
}
