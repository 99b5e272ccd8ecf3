// A feed host from before the shared input, as the C++ client may meet one:
// `--input` is a usage error (exit 2, as the feed host's own), and anything
// else runs the real feed host in feedhost/ beside this program on the same
// standard streams, and exits as it does.
#include <windows.h>
#include <wchar.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], L"--input") == 0) return 2;
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring host(self, length);
  host = host.substr(0, host.find_last_of(L'\\') + 1) + L"feedhost\\QuillmereFeed.exe";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring commandLine = GetCommandLineW();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(host.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 3;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 3;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
