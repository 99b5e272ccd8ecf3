/*
 * Writes text or raw bytes to the standard handles, choosing the form by whether the handle is a
 * console. Output is best effort: a missing handle or a failed write ends it silently.
 */
#include "doctor/Output.h"

#include <windows.h>

namespace {

// A write may take fewer bytes than asked, so it goes on from where the last one ended. When each
// write is complete, 150000 bytes go as 65536, 65536 and 18928. Stopping at zero written prevents
// an endless loop.
void WriteBytes(HANDLE handle, const char* bytes, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return;
    bytes += written;
    size -= written;
  }
}

void WriteText(DWORD which, const std::wstring& text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // This succeeds only for a console, so it tells one from a file or a pipe; the mode itself is
  // not used.
  if (GetConsoleMode(handle, &mode)) {
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size,
                      nullptr, nullptr);
  WriteBytes(handle, bytes.data(), bytes.size());
}

}  // namespace

void WriteOutput(const std::wstring& text) {
  WriteText(STD_OUTPUT_HANDLE, text);
}

void WriteOutput(const std::string& bytes) {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  WriteBytes(handle, bytes.data(), bytes.size());
}

void WriteErrors(const std::wstring& text) {
  WriteText(STD_ERROR_HANDLE, text);
}
