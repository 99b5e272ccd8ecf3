#include "camera/VirtualCameraSession.h"

#include <mfapi.h>
#include <objbase.h>

// Media Foundation 2.0 with API 0x0070, the version the camera API shipped with.
static_assert(MF_VERSION == 0x00020070, "unexpected Media Foundation version");

HRESULT VirtualCameraSession::StartPlatform() {
  HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(status)) return status;
  status = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  // COM joined but Media Foundation refused: leave the apartment again so a
  // failed start leaves nothing behind.
  if (FAILED(status)) CoUninitialize();
  return status;
}

HRESULT VirtualCameraSession::CreateCamera(LPCWSTR friendlyName, LPCWSTR sourceId) {
  camera = nullptr;
  const HRESULT status =
      create_(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
              MFVirtualCameraAccess_CurrentUser, friendlyName, sourceId, nullptr, 0, &camera);
  // Whatever a failed call left in the out-parameter is not ours to release.
  if (FAILED(status)) camera = nullptr;
  return status;
}

// No completion callback: the host announces readiness as soon as this returns.
HRESULT VirtualCameraSession::StartCamera() {
  return camera->Start(nullptr);
}

HRESULT VirtualCameraSession::RemoveCamera() {
  return camera->Remove();
}

void VirtualCameraSession::ReleaseCamera() {
  camera->Release();
  camera = nullptr;
}

void VirtualCameraSession::StopPlatform() {
  MFShutdown();
  CoUninitialize();
}
