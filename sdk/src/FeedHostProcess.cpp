/*
 * Launches the feed host as a child process with its three standard streams connected to pipes.
 * StartFeedHost makes the pipes through HostPipe, lets the child inherit only its own three ends,
 * then closes this process's copies of them. On success the FeedHostProcess holds the other ends,
 * the process handle and the id; on failure its pipe ends are closed and null. HostBesideProgram
 * and QuoteArgument build a path and a command-line argument.
 */
#include "FeedHostProcess.h"

#include <initializer_list>
#include <vector>

namespace quillmere {
namespace detail {
namespace {

// Call this right after the failing call, since a later API call can overwrite the thread's error
// code.
HRESULT LastError() {
  return HRESULT_FROM_WIN32(GetLastError());
}

// Skips null and invalid handles, so a partly built set can be passed.
void CloseAll(std::initializer_list<HANDLE> handles) {
  for (const HANDLE handle : handles) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

// A pipe made with neither end inheritable; the feed host's end is made so
// only for the launch.
HRESULT HostPipe(HANDLE* hostEnd, HANDLE* ourEnd, bool hostReads) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return LastError();
  *hostEnd = hostReads ? read : write;
  *ourEnd = hostReads ? write : read;
  // A handle must be inheritable to be named in the launch's handle list.
  if (SetHandleInformation(*hostEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return S_OK;
  const HRESULT hr = LastError();
  CloseAll({read, write});
  *hostEnd = *ourEnd = nullptr;
  return hr;
}

}  // namespace

// Backslashes are literal unless a quote follows, so each run is counted until its next character
// is known. One backslash before a quote becomes 1 * 2 + 1 = 3, and before a letter stays 1.
std::wstring QuoteArgument(const std::wstring& argument) {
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
  // A trailing run is doubled, or its last backslash would escape the closing quote.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L'"';
}

std::wstring HostBesideProgram() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"QuillmereFeed.exe";
    // A length equal to the buffer size means the path was cut off, so the loop doubles the buffer
    // and retries.
    if (length < path.size()) {
      std::wstring program(path.data(), length);
      // Without a backslash, npos + 1 wraps to 0 and leaves the bare file name.
      return program.substr(0, program.find_last_of(L'\\') + 1) + L"QuillmereFeed.exe";
    }
    path.resize(path.size() * 2);
  }
}

// The command line is taken by value because CreateProcessW may write into its buffer. The stream
// members of host must be null or invalid on entry, as an early pipe failure closes whatever they
// hold.
HRESULT StartFeedHost(const std::wstring& path, std::wstring commandLine, FeedHostProcess* host) {
  HANDLE hostInput = nullptr, hostOutput = nullptr, hostErrors = nullptr;
  HRESULT hr = HostPipe(&hostInput, &host->input, true);
  if (SUCCEEDED(hr)) hr = HostPipe(&hostOutput, &host->output, false);
  if (SUCCEEDED(hr)) hr = HostPipe(&hostErrors, &host->errors, false);
  if (FAILED(hr)) {
    CloseAll({hostInput, hostOutput, hostErrors, host->input, host->output, host->errors});
    host->input = host->output = host->errors = nullptr;
    return hr;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = hostInput;
  startup.StartupInfo.hStdOutput = hostOutput;
  startup.StartupInfo.hStdError = hostErrors;
  // Without the list the feed host would inherit every inheritable handle
  // of this process, another program's pipe ends among them.
  HANDLE inherited[] = {hostInput, hostOutput, hostErrors};
  SIZE_T size = 0;
  // This call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  PROCESS_INFORMATION process = {};
  if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) {
    hr = LastError();
  } else {
    // The list keeps a pointer to the handle array, which must outlive the launch. The process is
    // created only if the update succeeded, and the error is read before the list is deleted.
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr, nullptr) ||
        // By full path, so that no other QuillmereFeed.exe is found first.
        !CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
      hr = LastError();
    }
    DeleteProcThreadAttributeList(startup.lpAttributeList);
  }
  // The feed host has its own copies now; ours would keep its streams open
  // after it ends.
  CloseAll({hostInput, hostOutput, hostErrors});
  if (FAILED(hr)) {
    CloseAll({host->input, host->output, host->errors});
    host->input = host->output = host->errors = nullptr;
    return hr;
  }
  // Only the process handle is kept; closing the thread handle does not stop the thread.
  CloseHandle(process.hThread);
  host->process = process.hProcess;
  host->id = process.dwProcessId;
  return S_OK;
}

}  // namespace detail
}  // namespace quillmere
