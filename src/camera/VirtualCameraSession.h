#pragma once

#include "camera/VirtualCameraApi.h"

// The process's one software virtual camera and the COM and Media Foundation
// start-up beneath it. Every operation hands back the platform's status
// untouched and writes nothing. The camera reference has one owner: it is
// obtained by CreateCamera and given up exactly once, by ReleaseCamera.
// Call everything from the one thread that called StartPlatform.
class VirtualCameraSession {
 public:
  using CreateFunction = decltype(&MFCreateVirtualCamera);

  // `create` is MFCreateVirtualCamera: imported, or bound at run time by a
  // host that must start where the system lacks it.
  explicit VirtualCameraSession(CreateFunction create) : create_(create) {}
  VirtualCameraSession(const VirtualCameraSession&) = delete;
  VirtualCameraSession& operator=(const VirtualCameraSession&) = delete;

  // Joins the multithreaded apartment, then starts Media Foundation. On
  // failure nothing stays started, and the failing call's status is returned.
  HRESULT StartPlatform();
  // Creates a session-lifetime camera for the current user; the two strings
  // reach the platform exactly as given.
  HRESULT CreateCamera(LPCWSTR friendlyName, LPCWSTR sourceId);
  HRESULT StartCamera();
  HRESULT RemoveCamera();
  void ReleaseCamera();
  // Media Foundation first, then COM: the reverse of StartPlatform.
  void StopPlatform();

 private:
  const CreateFunction create_;
  IMFVirtualCamera* camera = nullptr;
};
