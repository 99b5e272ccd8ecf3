#include "SourceModule.h"

SourceModule::SourceModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
  if (!module_) return;
  getClassObject_ =
      reinterpret_cast<GetClassObjectFunction>(GetProcAddress(module_, "DllGetClassObject"));
  canUnloadNow_ =
      reinterpret_cast<CanUnloadNowFunction>(GetProcAddress(module_, "DllCanUnloadNow"));
}

SourceModule::~SourceModule() {
  if (module_) FreeLibrary(module_);
}
