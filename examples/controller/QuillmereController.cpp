// A reference controlling process for Quillmere: the few things every
// program that embeds the host must get right, in one short file.
//
//   QuillmereController <full path of Quillmere.exe> <friendly name> <clsid>
//
// Starts the host, waits for its status line, and keeps the camera until its
// own standard input delivers a line or ends; then closes the host's input
// and waits for the host to exit. Exit status: 0 the camera was held and
// removed; 1 the host reported ERROR; 2 usage; 3 the camera API is not
// supported on this system; 4 anything else went wrong.
#include <windows.h>

#include <stdio.h>

#include <string>

namespace {

constexpr DWORD kStatusLineTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 30000;
// What the loader reports when the platform lacks the camera API: the DLL
// (Windows 10) or its MFCreateVirtualCamera export (before build 22000).
constexpr DWORD kDllNotFound = 0xC0000135;
constexpr DWORD kEntryPointNotFound = 0xC0000139;

// One argument as the platform's command-line rules will split it back out.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += unit;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L'"';
}

const char* Meaning(HRESULT status) {
  switch (static_cast<unsigned long>(status)) {
    case 0x80040154:
      return "the media source's class is not registered";
    case 0x80070005:
      return "access denied";
    case 0x80070057:
      return "an argument is not valid";
    case 0x800706BE:
      return "the remote call failed: the media source failed in the frame server";
    case 0x80010106:
      return "COM was set up differently on the host's thread";
    default:
      return "see the troubleshooting table in the README";
  }
}

struct Host {
  PROCESS_INFORMATION process = {};
  HANDLE input = nullptr;   // ours to write and, at the end, to close
  HANDLE output = nullptr;  // the host's status line arrives here
  HANDLE errors = nullptr;
};

// A pipe with one end for the host (inheritable) and one for us (not, so
// that no other child of ours can hold the host's streams open).
bool HostPipe(HANDLE* hostEnd, HANDLE* ourEnd, bool hostReads) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  *hostEnd = hostReads ? read : write;
  *ourEnd = hostReads ? write : read;
  return SetHandleInformation(*ourEnd, HANDLE_FLAG_INHERIT, 0) != 0;
}

bool StartHost(const std::wstring& path, const std::wstring& name, const std::wstring& clsid,
               Host* host) {
  STARTUPINFOW startup = {sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (!HostPipe(&startup.hStdInput, &host->input, true) ||
      !HostPipe(&startup.hStdOutput, &host->output, false) ||
      !HostPipe(&startup.hStdError, &host->errors, false)) {
    return false;
  }
  // By full path, so that no other Quillmere.exe is found first.
  std::wstring commandLine = Quote(path) + L" " + Quote(name) + L" " + Quote(clsid);
  const BOOL started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &host->process);
  const DWORD error = GetLastError();
  // The host has its own copies now; ours would keep its streams open after it ends.
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  SetLastError(error);
  return started != FALSE;
}

// Reads the host's output up to the end of its one line.
struct LineReader {
  HANDLE pipe;
  std::string line;
};

DWORD WINAPI ReadStatusLine(void* context) {
  LineReader* reader = static_cast<LineReader*>(context);
  char unit = 0;
  DWORD count = 0;
  while (ReadFile(reader->pipe, &unit, 1, &count, nullptr) && count == 1) {
    reader->line += unit;
    if (unit == '\n') break;
  }
  return 0;
}

// Returns when our own input delivers a line or ends: the signal to stop.
DWORD WINAPI WaitForStop(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char unit = 0;
  DWORD count = 0;
  while (ReadFile(input, &unit, 1, &count, nullptr) && count == 1 && unit != '\n') {
  }
  return 0;
}

DWORD ExitStatusOf(const Host& host) {
  DWORD status = 0;
  GetExitCodeProcess(host.process.hProcess, &status);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: QuillmereController <path of Quillmere.exe> <friendly name> <clsid>\n");
    return 2;
  }
  // Inherited by the host: a system without the camera API then ends it with
  // a status instead of showing a dialog box nobody may be there to close.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

  Host host;
  if (!StartHost(argv[1], argv[2], argv[3], &host)) {
    printf("cannot start %ls: error %lu\n", argv[1], GetLastError());
    return 4;
  }

  LineReader reader = {host.output, {}};
  const HANDLE readerThread = CreateThread(nullptr, 0, ReadStatusLine, &reader, 0, nullptr);
  if (WaitForSingleObject(readerThread, kStatusLineTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(host.process.hProcess, 1);
    WaitForSingleObject(readerThread, INFINITE);
    printf("no status line within %lu ms; host ended\n", kStatusLineTimeoutMs);
    return 4;
  }

  unsigned long status = 0;
  if (reader.line != "READY\r\n") {
    WaitForSingleObject(host.process.hProcess, kExitTimeoutMs);
    const DWORD exitStatus = ExitStatusOf(host);
    if (sscanf(reader.line.c_str(), "ERROR 0x%8lx\r\n", &status) == 1) {
      printf("host reported ERROR 0x%08lX: %s\n", status, Meaning(static_cast<HRESULT>(status)));
      return 1;
    }
    if (reader.line.empty() && (exitStatus == kEntryPointNotFound || exitStatus == kDllNotFound)) {
      printf(
          "not supported here: the camera API needs Windows 11 build 22000 or later "
          "(host ended with 0x%08lX)\n",
          exitStatus);
      return 3;
    }
    printf("unexpected status line \"%s\"; host ended with 0x%08lX\n", reader.line.c_str(),
           exitStatus);
    return 4;
  }

  printf("camera ready (host process %lu); enter a line or end input to stop\n",
         host.process.dwProcessId);
  fflush(stdout);
  const HANDLE stopThread = CreateThread(nullptr, 0, WaitForStop, nullptr, 0, nullptr);
  const HANDLE waits[] = {stopThread, host.process.hProcess};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    printf("the host ended while holding the camera, with 0x%08lX\n", ExitStatusOf(host));
    return 4;
  }

  // Closing the host's input is the one way to end its camera.
  CloseHandle(host.input);
  if (WaitForSingleObject(host.process.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0) {
    printf("the host did not exit within %lu ms\n", kExitTimeoutMs);
    return 4;
  }
  const DWORD exitStatus = ExitStatusOf(host);
  printf("camera removed; host exited with %lu\n", exitStatus);
  return exitStatus == 0 ? 0 : 4;
}
