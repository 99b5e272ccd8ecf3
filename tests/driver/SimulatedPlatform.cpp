/*
 * Builds the launch of a host from the folder that matches the chosen platform, passing the
 * journal's paths and the forced statuses through environment variables.
 */
#include "SimulatedPlatform.h"

#include <stdio.h>

bool IsWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and Windows' does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool CanStandIn(Platform platform) {
  return platform == Platform::CameraService || IsWine();
}

std::wstring DriverFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, length);
  // The + 1 keeps the trailing backslash that HostExecutable relies on when it appends the layout.
  return file.substr(0, file.find_last_of(L'\\') + 1);
}

std::wstring HostExecutable(Platform platform) {
  const wchar_t* layout = platform == Platform::Everything    ? L"platform"
                          : platform == Platform::NoCameraApi ? L"nocamera"
                                                              : L"camera";
  return DriverFolder() + layout + L"\\Quillmere.exe";
}

HostLaunch SimulatedLaunch(Platform platform, const TempJournal& journal,
                           std::vector<std::wstring> arguments, const Statuses& statuses) {
  HostLaunch launch;
  launch.executable = HostExecutable(platform);
  launch.arguments = std::move(arguments);
  launch.environment.emplace_back(L"STANDIN_JOURNAL", journal.Path());
  launch.environment.emplace_back(L"STANDIN_CAMERAS", journal.CamerasFolder());
  for (const auto& [call, status] : statuses) {
    wchar_t value[16];
    // The cast keeps failure codes in plain hexadecimal: E_FAIL becomes 0x80004005, ten characters
    // that fit the buffer with their NUL.
    swprintf(value, 16, L"0x%08lX", static_cast<unsigned long>(status));
    launch.environment.emplace_back(L"STANDIN_STATUS_" + call, value);
  }
  return launch;
}
