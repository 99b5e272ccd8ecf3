// A controlling process that never lets go, for the test of what the host
// does when its controller dies: it starts the host named on its command
// line with the host's input on a pipe that only it writes, hands the host its
// own output and error streams, reports the host's process id on standard
// error ("HOST <id>"), and waits for the host to end.
//   hold_controller <host path> <host arguments...>
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "HostProcess.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE hostInput = nullptr;
  HANDLE ourEnd = nullptr;
  if (!CreatePipe(&hostInput, &ourEnd, &inheritable, 0)) return 3;
  SetHandleInformation(ourEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = hostInput;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring commandLine = BuildCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
  PROCESS_INFORMATION host = {};
  if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &host)) {
    return 4;
  }
  CloseHandle(hostInput);
  CloseHandle(host.hThread);
  fprintf(stderr, "HOST %lu\n", host.dwProcessId);
  fflush(stderr);
  WaitForSingleObject(host.hProcess, INFINITE);
  DWORD exitStatus = 0;
  GetExitCodeProcess(host.hProcess, &exitStatus);
  return static_cast<int>(exitStatus);
}
