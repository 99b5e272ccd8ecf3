/*
 * Runs the system's regsvr32 as a child process and waits for its exit status, and finds out by a
 * trial open whether this account may add class keys.
 */
#include "Regsvr32.h"

DWORD Regsvr32(const std::wstring& dll, bool unregister) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return GetLastError();
  const std::wstring program = std::wstring(system) + L"\\regsvr32.exe";
  std::wstring command =
      L"\"" + program + L"\" /s " + (unregister ? L"/u " : L"") + L"\"" + dll + L"\"";
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return GetLastError();
  }
  CloseHandle(process.hThread);
  // This stays the result if the process has not ended after 60 seconds and is killed, so a hang
  // reads as a failure and not as 0.
  DWORD status = WAIT_TIMEOUT;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &status);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return status;
}

bool MayRegister() {
  HKEY classes = nullptr;
  // Asks for the right to create a subkey but creates none.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", 0,
                    KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, &classes) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(classes);
  return true;
}
