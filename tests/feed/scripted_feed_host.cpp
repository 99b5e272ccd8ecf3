// A feed host that does what its script says, for the client's cases of a
// feed host misbehaving or failing. The script is QUILLMERE_TEST_SCRIPT, or
// the argument after --script; its steps, separated by '|':
//   out <text>      writes the text and CR LF to standard output
//   err <text>      the same to standard error
//   errs <count>    writes <count> lines of 99 'e's and CR LF to standard error
//   hold            reads standard input until it ends
//   sleep <ms>      sleeps
//   linger <ms>     starts this program again, with every handle inherited,
//                   to sleep that long: another holder of these pipes
//   exit <status>   ends with that status, decimal or 0x hexadecimal
// Without an exit step it exits 0.
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

void WriteLine(DWORD stream, const std::wstring& text) {
  std::string bytes(text.begin(), text.end());
  bytes += "\r\n";
  DWORD count = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
}

DWORD Number(const std::wstring& text) {
  return static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 0));
}

bool Linger(const std::wstring& ms) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --script \"sleep " + ms + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring script;
  if (argc > 2 && wcscmp(argv[1], L"--script") == 0) {
    script = argv[2];
  } else {
    wchar_t text[8192];
    const DWORD length = GetEnvironmentVariableW(L"QUILLMERE_TEST_SCRIPT", text, 8192);
    if (length == 0 || length >= 8192) return 3;
    script.assign(text, length);
  }
  DWORD status = 0;
  for (size_t start = 0; start <= script.size();) {
    size_t end = script.find(L'|', start);
    if (end == std::wstring::npos) end = script.size();
    const std::wstring step = script.substr(start, end - start);
    start = end + 1;
    const size_t space = step.find(L' ');
    const std::wstring verb = step.substr(0, space);
    const std::wstring rest = space == std::wstring::npos ? L"" : step.substr(space + 1);
    if (verb == L"out") {
      WriteLine(STD_OUTPUT_HANDLE, rest);
    } else if (verb == L"err") {
      WriteLine(STD_ERROR_HANDLE, rest);
    } else if (verb == L"errs") {
      for (DWORD i = Number(rest); i > 0; --i) WriteLine(STD_ERROR_HANDLE, std::wstring(99, L'e'));
    } else if (verb == L"hold") {
      char buffer[4096];
      DWORD count = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
             count > 0) {
      }
    } else if (verb == L"sleep") {
      Sleep(Number(rest));
    } else if (verb == L"linger") {
      if (!Linger(rest)) return 3;
    } else if (verb == L"exit") {
      status = Number(rest);
      break;
    } else if (!verb.empty()) {
      return 3;
    }
  }
  // ExitProcess, not a return, so that any status, the loader's among them,
  // is the process's own.
  ExitProcess(status);
}
