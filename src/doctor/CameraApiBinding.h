// The camera API, bound at run time from System32's mfsensorgroup.dll, so
// that the doctor starts on systems without it and can say so.
#pragma once

#include <windows.h>

#include "camera/VirtualCameraApi.h"

class CameraApiBinding {
 public:
  using CreateFunction = decltype(&MFCreateVirtualCamera);
  using IsTypeSupportedFunction = decltype(&MFIsVirtualCameraTypeSupported);

  CameraApiBinding() = default;
  CameraApiBinding(const CameraApiBinding&) = delete;
  CameraApiBinding& operator=(const CameraApiBinding&) = delete;
  ~CameraApiBinding();

  // Loads the DLL from System32 only; ERROR_SUCCESS or the loader's error.
  DWORD Load();
  bool Loaded() const { return module_ != nullptr; }
  // Null when the DLL does not export the function.
  CreateFunction Create() const;
  IsTypeSupportedFunction IsTypeSupported() const;

 private:
  HMODULE module_ = nullptr;
};

// GetProcAddress's result as the function type it is known to have.
template <typename Function>
Function BindFunction(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
