// Starting Quillmere.exe from a controlling process: the part every embedder
// must get exactly right, kept apart so that it can be copied as it is.
#pragma once

#include <windows.h>

#include <string>

struct QuillmereHost {
  PROCESS_INFORMATION process = {};
  HANDLE input = nullptr;   // ours to write and, at the end, to close
  HANDLE output = nullptr;  // the host's status line arrives here
  HANDLE errors = nullptr;  // the usage line, and nothing else
};

// CreateProcess takes a command line of at most 32,767 characters, its
// terminating null included.
constexpr size_t kMaxHostCommandLine = 32766;

// Starts the host by full path with the friendly name and the CLSID, its
// three standard streams on pipes whose other ends land in `host`. The host
// inherits those three handles and no other, even while other threads start
// hosts of their own. False, with the error in GetLastError, if it did not
// start; nothing is left open then. A command line longer than
// kMaxHostCommandLine is refused with ERROR_FILENAME_EXCED_RANGE before
// anything is made.
bool StartQuillmere(const std::wstring& path, const std::wstring& name, const std::wstring& clsid,
                    QuillmereHost* host);

// One argument as the platform's command-line rules will split it back out.
std::wstring QuoteArgument(const std::wstring& argument);

// The host's command line as StartQuillmere passes it.
std::wstring HostCommandLine(const std::wstring& path, const std::wstring& name,
                             const std::wstring& clsid);
