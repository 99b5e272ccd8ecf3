/*
 * Starts COM and then Media Foundation, and stops them in reverse order in the destructor. Each
 * step records its own success, so a Start that fails halfway has just its finished steps undone.
 */
#include "doctor/PlatformStartup.h"

#include <mfapi.h>
#include <objbase.h>

#include "doctor/CameraApiBinding.h"

PlatformStartup::~PlatformStartup() {
  // shutdown_ points into the loaded module, so it has to run before FreeLibrary.
  if (mediaFoundationStarted_) shutdown_();
  if (mediaFoundation_) FreeLibrary(mediaFoundation_);
  if (comStarted_) CoUninitialize();
}

bool PlatformStartup::Start() {
  status_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE, for COM already initialised on this thread, passes as success and still needs its
  // CoUninitialize, on the same thread.
  if (FAILED(status_)) {
    failedCall_ = L"CoInitializeEx";
    return false;
  }
  comStarted_ = true;
  mediaFoundation_ = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!mediaFoundation_) {
    status_ = HRESULT_FROM_WIN32(GetLastError());
    failedCall_ = L"loading mfplat.dll";
    return false;
  }
  const auto startup = BindFunction<HRESULT(WINAPI*)(ULONG, DWORD)>(mediaFoundation_, "MFStartup");
  shutdown_ = BindFunction<HRESULT(WINAPI*)()>(mediaFoundation_, "MFShutdown");
  if (!startup || !shutdown_) {
    status_ = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    failedCall_ = L"binding MFStartup";
    return false;
  }
  status_ = startup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(status_)) {
    failedCall_ = L"MFStartup";
    return false;
  }
  mediaFoundationStarted_ = true;
  return true;
}
