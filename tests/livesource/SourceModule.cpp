#include "SourceModule.h"

SourceModule::SourceModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
  if (!module_) return;
  getClassObject_ =
      reinterpret_cast<GetClassObjectFunction>(GetProcAddress(module_, "DllGetClassObject"));
  canUnloadNow_ =
      reinterpret_cast<CanUnloadNowFunction>(GetProcAddress(module_, "DllCanUnloadNow"));
}

// Left loaded until the process ends, as COM leaves a DLL for minutes after
// its last object: the thread that released that object, a work queue's
// under load, may still be returning through the DLL when the count reaches
// zero. The unload itself is tested where it waits for that.
SourceModule::~SourceModule() = default;
