// Starting QuillmereFeed.exe with its standard streams on pipes: the part of
// the C++ client that every controlling process must get exactly right.
#pragma once

#include <windows.h>

#include <string>

namespace quillmere {
namespace detail {

struct FeedHostProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE input = nullptr;   // ours to write and, at the end, to close
  HANDLE output = nullptr;  // the feed host's lines arrive here
  HANDLE errors = nullptr;  // and its standard error here
};

// CreateProcess takes a command line of at most 32,767 characters, its
// terminating null included.
constexpr size_t kMaxCommandLine = 32766;

// One argument as the platform's command-line rules will split it back out.
std::wstring QuoteArgument(const std::wstring& argument);

// QuillmereFeed.exe in the calling program's folder.
std::wstring HostBesideProgram();

// Starts the program at `path` with `commandLine`, its three standard
// streams on pipes whose other ends land in `host`. It inherits those three
// handles and no other; our ends are never inheritable, so no other child of
// ours can hold the feed host's input open. The feed host's own ends are
// inheritable while CreateProcess runs, and another thread's child started
// with every handle inherited in that moment keeps them, so that the end of
// the feed host's output proves nothing: its process handle says when it
// ended. The platform's status when it did not start; nothing is left open
// then.
HRESULT StartFeedHost(const std::wstring& path, std::wstring commandLine, FeedHostProcess* host);

}  // namespace detail
}  // namespace quillmere
