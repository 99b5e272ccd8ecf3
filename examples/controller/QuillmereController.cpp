// A reference controlling process for Quillmere: the few things every
// program that embeds the host must get right, in one short file.
//
//   QuillmereController <full path of Quillmere.exe> <friendly name> <clsid>
//
// Starts the host, waits for its status line, and keeps the camera until its
// own standard input delivers a line or ends; then closes the host's input
// and waits for the host to exit. It prints one line for each way a run can
// end, and exits with:
//   0 the camera was held and removed
//   1 the host reported ERROR at start-up
//   2 usage, or a friendly name too long for the host's command line
//   3 the camera API is not supported on this system
//   4 the host could not be started, gave no status line in time, gave
//     another line, ended while holding, or did not exit after the hold
//   5 the camera was held, but the host could not remove it
#include <windows.h>

#include <stdio.h>

#include <string>

#include "HostLaunch.h"

namespace {

constexpr DWORD kStatusLineTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 30000;
// What the loader reports when the platform lacks the camera API: Windows 10
// has mfsensorgroup.dll without the MFCreateVirtualCamera export; an N
// edition without its media features, or Wine 8, lacks the DLL itself.
constexpr DWORD kDllNotFound = 0xC0000135;
constexpr DWORD kEntryPointNotFound = 0xC0000139;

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
      return "see the troubleshooting table in docs/windows.md";
  }
}

// The system's own words for an error, without the line end it comes with.
std::wstring SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  return message.empty() ? L"no message for it" : message;
}

// The line without its end, for a one-line report.
std::string Printable(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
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

DWORD ExitStatusOf(const QuillmereHost& host) {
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

  const size_t commandLine = HostCommandLine(argv[1], argv[2], argv[3]).size();
  if (commandLine > kMaxHostCommandLine) {
    fprintf(stderr,
            "the friendly name is too long: the host's command line would be %lu characters, "
            "and Windows allows %lu\n",
            static_cast<unsigned long>(commandLine),
            static_cast<unsigned long>(kMaxHostCommandLine));
    return 2;
  }

  QuillmereHost host;
  if (!StartQuillmere(argv[1], argv[2], argv[3], &host)) {
    const DWORD error = GetLastError();
    printf("cannot start %ls: error %lu: %ls\n", argv[1], error, SystemMessage(error).c_str());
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
    // A host that wrote something else may never exit: under Wine a missing
    // export starts the debugger, whose report lands on the host's output.
    if (WaitForSingleObject(host.process.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(host.process.hProcess, 1);
      WaitForSingleObject(host.process.hProcess, kExitTimeoutMs);
      printf("unexpected status line \"%s\"; the host did not exit within %lu ms and was ended\n",
             Printable(reader.line).c_str(), kExitTimeoutMs);
      return 4;
    }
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
    printf("unexpected status line \"%s\"; host ended with 0x%08lX\n",
           Printable(reader.line).c_str(), exitStatus);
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
  if (exitStatus == 0) {
    printf("camera removed; host exited with 0\n");
    return 0;
  }
  if (exitStatus == 1) {
    printf("the host could not remove the camera; host exited with 1\n");
    return 5;
  }
  printf("the host ended after the hold with 0x%08lX\n", exitStatus);
  return 4;
}
