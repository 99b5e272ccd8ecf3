#include "doctor/CameraApiBinding.h"

CameraApiBinding::~CameraApiBinding() {
  if (module_) FreeLibrary(module_);
}

DWORD CameraApiBinding::Load() {
  // System32 only: a copy beside the doctor or on PATH says nothing about
  // the system.
  module_ = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module_ ? ERROR_SUCCESS : GetLastError();
}

CameraApiBinding::CreateFunction CameraApiBinding::Create() const {
  return module_ ? BindFunction<CreateFunction>(module_, "MFCreateVirtualCamera") : nullptr;
}

CameraApiBinding::IsTypeSupportedFunction CameraApiBinding::IsTypeSupported() const {
  return module_ ? BindFunction<IsTypeSupportedFunction>(module_, "MFIsVirtualCameraTypeSupported")
                 : nullptr;
}
