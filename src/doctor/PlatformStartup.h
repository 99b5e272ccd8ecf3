// COM in the multithreaded apartment, then Media Foundation: what every
// camera API call needs started first. Started once for the doctor's run,
// before its first camera API call, and stopped when the run ends. Media
// Foundation is bound from System32 at run time, as the camera API is.
#pragma once

#include <windows.h>

class PlatformStartup {
 public:
  PlatformStartup() = default;
  PlatformStartup(const PlatformStartup&) = delete;
  PlatformStartup& operator=(const PlatformStartup&) = delete;
  ~PlatformStartup();

  // True when both started; otherwise FailedCall() and Status() say why.
  bool Start();
  bool Started() const { return mediaFoundationStarted_; }
  const wchar_t* FailedCall() const { return failedCall_; }
  HRESULT Status() const { return status_; }

 private:
  bool comStarted_ = false;
  bool mediaFoundationStarted_ = false;
  HMODULE mediaFoundation_ = nullptr;
  HRESULT(WINAPI* shutdown_)() = nullptr;
  const wchar_t* failedCall_ = L"";
  HRESULT status_ = S_OK;
};
