#pragma once
#include <windows.h>

#include "camera/VirtualCameraSession.h"

namespace feed {

// What the loader reports when a program imports from a DLL that is not
// there, or a function that DLL lacks (Windows 10's mfsensorgroup.dll has no
// MFCreateVirtualCamera). The feed host reports the same statuses on its
// ERROR line, so that a client reads them as it reads a loader's refusal.
// STATUS_DLL_NOT_FOUND and STATUS_ENTRYPOINT_NOT_FOUND:
constexpr HRESULT kCameraApiDllMissing = static_cast<HRESULT>(0xC0000135);
constexpr HRESULT kCameraApiExportMissing = static_cast<HRESULT>(0xC0000139);

// The camera API, bound at run time: a load-time import would have the
// loader refuse the feed host before main where the system lacks it, with
// no line to say why. The DLL stays loaded for the object's life.
class CameraApi {
 public:
  CameraApi() = default;
  CameraApi(const CameraApi&) = delete;
  CameraApi& operator=(const CameraApi&) = delete;
  ~CameraApi();

  // S_OK; kCameraApiDllMissing or kCameraApiExportMissing; or the loader's
  // error for a DLL that is there but cannot be loaded.
  HRESULT Bind();
  VirtualCameraSession::CreateFunction Create() const { return create_; }

 private:
  HMODULE module_ = nullptr;
  VirtualCameraSession::CreateFunction create_ = nullptr;
};

}  // namespace feed
