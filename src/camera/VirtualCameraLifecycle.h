#pragma once

#include "camera/VirtualCameraSession.h"

// A host's camera from the platform's start to its stop, in the one order
// every host keeps: platform started, camera created and started, held,
// removed and released, platform stopped. The host supplies three steps:
//   report(status)  says once that start-up failed; returns the exit status;
//   hold()          runs while the camera is started, and returns when the
//                   camera is to go;
//   afterCamera()   runs once no camera exists and none will, on every path:
//                   before a failure is reported, and before the platform
//                   stops.
// `create` is the camera API's MFCreateVirtualCamera (VirtualCameraSession).
// Returns the exit status: report's after a failed start-up, otherwise 1 if
// the removal failed and 0 if not.
template <typename Report, typename Hold, typename AfterCamera>
int RunVirtualCamera(VirtualCameraSession::CreateFunction create, LPCWSTR friendlyName,
                     LPCWSTR sourceId, Report report, Hold hold, AfterCamera afterCamera) {
  VirtualCameraSession session(create);
  HRESULT status = session.StartPlatform();
  if (FAILED(status)) {
    afterCamera();
    return report(status);
  }

  // Past the platform's start, a failure is reported with the camera gone,
  // and the platform stops after the report.
  const auto failed = [&](HRESULT failure) {
    afterCamera();
    const int exitStatus = report(failure);
    session.StopPlatform();
    return exitStatus;
  };

  status = session.CreateCamera(friendlyName, sourceId);
  if (FAILED(status)) return failed(status);

  status = session.StartCamera();
  if (FAILED(status)) {
    // The report carries the start's status, whatever the removal returns.
    session.RemoveCamera();
    session.ReleaseCamera();
    return failed(status);
  }

  hold();

  const HRESULT removal = session.RemoveCamera();
  session.ReleaseCamera();
  afterCamera();
  session.StopPlatform();
  return FAILED(removal) ? 1 : 0;
}

// For a host that holds nothing but the camera.
template <typename Report, typename Hold>
int RunVirtualCamera(VirtualCameraSession::CreateFunction create, LPCWSTR friendlyName,
                     LPCWSTR sourceId, Report report, Hold hold) {
  return RunVirtualCamera(create, friendlyName, sourceId, report, hold, [] {});
}
