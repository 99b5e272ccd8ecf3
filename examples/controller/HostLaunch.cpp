#include "HostLaunch.h"

#include <initializer_list>
#include <vector>

namespace {

// A pipe with one end for the host (inheritable) and one for us (not).
bool HostPipe(HANDLE* hostEnd, HANDLE* ourEnd, bool hostReads) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  *hostEnd = hostReads ? read : write;
  *ourEnd = hostReads ? write : read;
  if (SetHandleInformation(*ourEnd, HANDLE_FLAG_INHERIT, 0)) return true;
  const DWORD error = GetLastError();
  CloseHandle(read);
  CloseHandle(write);
  *hostEnd = *ourEnd = nullptr;
  SetLastError(error);
  return false;
}

void CloseAll(const std::initializer_list<HANDLE>& handles) {
  for (const HANDLE handle : handles) {
    if (handle) CloseHandle(handle);
  }
}

}  // namespace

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
  quoted.append(backslashes * 2, L'\\');
  return quoted + L'"';
}

std::wstring HostCommandLine(const std::wstring& path, const std::wstring& name,
                             const std::wstring& clsid) {
  return QuoteArgument(path) + L" " + QuoteArgument(name) + L" " + QuoteArgument(clsid);
}

bool StartQuillmere(const std::wstring& path, const std::wstring& name, const std::wstring& clsid,
                    QuillmereHost* host) {
  std::wstring commandLine = HostCommandLine(path, name, clsid);
  if (commandLine.size() > kMaxHostCommandLine) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const streams[] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                             &startup.StartupInfo.hStdError};
  if (!HostPipe(streams[0], &host->input, true) || !HostPipe(streams[1], &host->output, false) ||
      !HostPipe(streams[2], &host->errors, false)) {
    const DWORD error = GetLastError();
    CloseAll({*streams[0], *streams[1], host->input, host->output});
    host->input = host->output = nullptr;
    SetLastError(error);
    return false;
  }
  // Every inheritable handle of ours would go to the host too, such as
  // another host's pipe end between CreatePipe and SetHandleInformation on
  // another thread: then that host's camera could outlive its input. The
  // list passes these three and nothing else.
  HANDLE inherited[] = {*streams[0], *streams[1], *streams[2]};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  BOOL started = InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
  if (started) {
    started =
        UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  inherited, sizeof inherited, nullptr, nullptr);
    // By full path, so that no other Quillmere.exe is found first.
    started = started && CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &startup.StartupInfo, &host->process);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    SetLastError(error);
  }
  const DWORD error = GetLastError();
  // The host has its own copies now; ours would keep its streams open after it ends.
  CloseAll({inherited[0], inherited[1], inherited[2]});
  if (!started) {
    CloseAll({host->input, host->output, host->errors});
    host->input = host->output = host->errors = nullptr;
  }
  SetLastError(error);
  return started != FALSE;
}
