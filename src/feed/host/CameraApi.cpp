#include "feed/host/CameraApi.h"

namespace feed {

CameraApi::~CameraApi() {
  if (module_) FreeLibrary(module_);
}

HRESULT CameraApi::Bind() {
  // Where the import found it: beside the feed host (the tests' stand-in),
  // then System32; never the current folder or PATH.
  module_ = LoadLibraryExW(L"mfsensorgroup.dll", nullptr,
                           LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module_) {
    const DWORD error = GetLastError();
    if (error == ERROR_MOD_NOT_FOUND) return kCameraApiDllMissing;
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  create_ = reinterpret_cast<VirtualCameraSession::CreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "MFCreateVirtualCamera")));
  return create_ ? S_OK : kCameraApiExportMissing;
}

}  // namespace feed
