// A process that holds connections to a slot's pipe and never says a word
// on them, as anyone the pipe admits could: it keeps `count` of them open,
// opening again each one the feed host closes, until its standard input
// ends. It says "HOLDING <opened>" once it has made `count` connections, or
// after ten seconds of trying.
//   feed_idle_connections <pipe name> <count>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

HANDLE Connect(const wchar_t* pipe) {
  return CreateFileW(pipe, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

bool StillOpen(HANDLE pipe) {
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr) != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const wchar_t* const pipe = argv[1];
  const int count = _wtoi(argv[2]);
  if (count <= 0) return 2;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::vector<HANDLE> held(static_cast<size_t>(count), INVALID_HANDLE_VALUE);
  // The feed host listens on one instance at a time: a connection finds it
  // busy until the next instance is made.
  int opened = 0;
  bool said = false;
  const ULONGLONG sayBy = GetTickCount64() + 10000;
  // The input pipe's end is the signal to go.
  while (StillOpen(input)) {
    for (HANDLE& connection : held) {
      if (connection != INVALID_HANDLE_VALUE && StillOpen(connection)) continue;
      if (connection != INVALID_HANDLE_VALUE) CloseHandle(connection);
      connection = Connect(pipe);
      if (connection != INVALID_HANDLE_VALUE) ++opened;
    }
    if (!said && (opened >= count || GetTickCount64() >= sayBy)) {
      printf("HOLDING %d\r\n", opened);
      fflush(stdout);
      said = true;
    }
    Sleep(said ? 5 : 1);
  }
  for (HANDLE connection : held) {
    if (connection != INVALID_HANDLE_VALUE) CloseHandle(connection);
  }
  return 0;
}
