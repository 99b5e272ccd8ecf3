/*
 * Writes one message to an overlapped pipe and settles it before returning, since the OVERLAPPED
 * is on the stack.
 */
#include "feed/PipeMessage.h"

namespace feed {

HRESULT WriteMessageAtOnce(HANDLE pipe, const void* message, DWORD bytes) {
  // An event of its own: the instance's handle may signal another I/O's end.
  OVERLAPPED write = {};
  write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!write.hEvent) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  HRESULT hr = S_OK;
  if (!WriteFile(pipe, message, bytes, nullptr, &write)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      hr = HRESULT_FROM_WIN32(GetLastError());
    } else if (!HasOverlappedIoCompleted(&write)) {
      CancelIoEx(pipe, &write);
    }
  }
  // Waits for a write already completed or just cancelled; one that finished before the cancel
  // took hold still counts as written.
  if (SUCCEEDED(hr) && !GetOverlappedResult(pipe, &write, &written, TRUE)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  }
  if (SUCCEEDED(hr) && written != bytes) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  CloseHandle(write.hEvent);
  return hr;
}

}  // namespace feed
