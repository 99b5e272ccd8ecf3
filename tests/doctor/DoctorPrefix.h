#pragma once

// The doctor's tests run in a Wine prefix of their own, made to look like a
// Windows 11 system with the camera API: the stand-in mfsensorgroup.dll in
// System32, build 22000, and a FrameServer service that starts on demand.
// The host's tests need mfsensorgroup missing everywhere, so this never
// happens in theirs. Each case that changes the system puts it back.
#include <windows.h>

#include <string>

// True in a Wine process; the system is prepared once per process.
bool PrepareDoctorSystem();

// The service as its key in the registry describes it, which is what the
// doctor reads: on demand as NT AUTHORITY\LocalService, as on Windows 11;
// so, with a restricted service SID type; on demand as LocalSystem;
// disabled; or missing.
enum class FrameServer { OnDemand, Restricted, AsLocalSystem, Disabled, Missing };

// System32's mfsensorgroup.dll: the stand-in, none, or Windows 10's, which
// lacks the virtual camera functions.
enum class CameraApi { Present, Missing, WithoutVirtualCameras };

// The system as a case wants it, for as long as it lives.
class SystemState {
 public:
  SystemState(bool windows10, CameraApi cameraApi, FrameServer frameServer);
  SystemState(const SystemState&) = delete;
  SystemState& operator=(const SystemState&) = delete;
  ~SystemState();

 private:
  bool windows10_;
  CameraApi cameraApi_;
  FrameServer frameServer_;
};

enum class ClassView { None, Machine, UserOnly, Machine32Only };

// A COM class registered under a fresh CLSID, deleted with the object.
class ClassRegistration {
 public:
  ClassRegistration(ClassView view, const std::wstring& path, const wchar_t* threadingModel,
                    bool expandable);
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;
  ~ClassRegistration();

  const std::wstring& Clsid() const { return clsid_; }

 private:
  std::wstring clsid_;
};

// Smart App Control's state as the case sets it: the DWORD value
// VerifiedAndReputablePolicyState under HKLM's CI\Policy key, or, for
// kNoSmartAppControl, no value; deleted with the object.
constexpr DWORD kNoSmartAppControl = 0xFFFFFFFF;
class SmartAppControlSetting {
 public:
  explicit SmartAppControlSetting(DWORD value);
  SmartAppControlSetting(const SmartAppControlSetting&) = delete;
  SmartAppControlSetting& operator=(const SmartAppControlSetting&) = delete;
  ~SmartAppControlSetting();
};

// The signing fixtures' CA (doctor-signing\ca.der, made in the build tree
// with signed.dll) in the machine's Root store while the object lives, or,
// for `trusted` false, surely not there (a case cut short may have left
// it); put in and taken out by doctor_trusted_root.exe.
class TrustedTestRoot {
 public:
  explicit TrustedTestRoot(bool trusted);
  TrustedTestRoot(const TrustedTestRoot&) = delete;
  TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;
  ~TrustedTestRoot();

 private:
  bool trusted_;
};

// The folder of the signing fixtures, with a trailing backslash.
std::wstring SigningFolder();

// Folder holding the DLL fixtures built in the tree, with a trailing backslash.
std::wstring FixtureFolder();
