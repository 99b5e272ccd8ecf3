// A feed host that only writes down how it was started, for the client's
// command line: its own, as UTF-8, on a line of the file that
// QUILLMERE_TEST_ARGS names; then it says ERROR E_FAIL and exits 1.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

int wmain() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"QUILLMERE_TEST_ARGS", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 3;
  const wchar_t* commandLine = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 3;
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, &text[0], bytes, nullptr, nullptr);
  text.back() = '\n';
  FILE* file = _wfopen(path, L"ab");
  if (!file) return 3;
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  if (fclose(file) != 0 || !written) return 3;
  const char line[] = "ERROR 0x80004005\r\n";
  DWORD count = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &count, nullptr);
  return 1;
}
