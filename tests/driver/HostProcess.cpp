#include "HostProcess.h"

#include <chrono>

namespace {

// Every start creates inheritable pipe ends; starting one host at a time keeps
// each host from inheriting the ends meant for another.
std::mutex startMutex;

std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they precede a quote.
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += unit;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

bool Names(const wchar_t* entry, const std::wstring& name) {
  return _wcsnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == L'=';
}

// The driver's own environment, less anything that steers the stand-ins and
// anything the launch sets itself, plus the launch's variables.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& added) {
  std::wstring block;
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; *entry; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"STANDIN_", 8) == 0) continue;
    bool replaced = false;
    for (const auto& variable : added) replaced = replaced || Names(entry, variable.first);
    if (replaced) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : added) {
    block += name + L"=" + value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// A pipe whose read or write end (the parent's) is not inheritable.
bool CreateChildPipe(HANDLE* childEnd, HANDLE* parentEnd, bool childReads) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  *childEnd = childReads ? read : write;
  *parentEnd = childReads ? write : read;
  return SetHandleInformation(*parentEnd, HANDLE_FLAG_INHERIT, 0) != 0;
}

bool CreateChildOutput(OutputMode mode, HANDLE* childEnd, HANDLE* parentEnd) {
  if (mode == OutputMode::NoHandle) {
    *childEnd = INVALID_HANDLE_VALUE;
    return true;
  }
  if (!CreateChildPipe(childEnd, parentEnd, false)) return false;
  if (mode == OutputMode::BrokenPipe) CloseIfOpen(*parentEnd);
  return true;
}

}  // namespace

std::wstring BuildCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += Quote(argument);
  }
  return line;
}

HostProcess::~HostProcess() {
  if (process_ && StillRunningAfter(0)) {
    TerminateProcess(process_, 0xDEAD);
    WaitForSingleObject(process_, 10000);
  }
  CloseIfOpen(input_);
  for (Stream* stream : {&output_, &errors_}) {
    if (stream->reader.joinable()) stream->reader.join();
    CloseIfOpen(stream->pipe);
  }
  CloseIfOpen(process_);
}

bool HostProcess::Start(const HostLaunch& launch) {
  std::lock_guard<std::mutex> lock(startMutex);
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE childErrors = nullptr;
  bool ready = true;
  switch (launch.input) {
    case InputMode::Pipe:
    case InputMode::EndedPipe:
      ready = CreateChildPipe(&childInput, &input_, true);
      if (launch.input == InputMode::EndedPipe) CloseIfOpen(input_);
      break;
    case InputMode::NullDevice: {
      SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
      childInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
      ready = childInput != INVALID_HANDLE_VALUE;
      break;
    }
    case InputMode::NoHandle:
      childInput = INVALID_HANDLE_VALUE;
      break;
  }
  ready = ready && CreateChildOutput(launch.output, &childOutput, &output_.pipe) &&
          CreateChildOutput(launch.errors, &childErrors, &errors_.pipe);

  BOOL started = FALSE;
  DWORD error = GetLastError();
  if (ready) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childErrors;
    std::vector<std::wstring> argv = {launch.executable};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::wstring commandLine = BuildCommandLine(argv);
    std::wstring environment = EnvironmentBlock(launch.environment);
    const std::wstring directory =
        launch.executable.substr(0, launch.executable.find_last_of(L'\\'));
    PROCESS_INFORMATION info = {};
    started = CreateProcessW(launch.executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                             directory.c_str(), &startup, &info);
    error = GetLastError();
    if (started) {
      process_ = info.hProcess;
      threadId_ = info.dwThreadId;
      CloseHandle(info.hThread);
    }
  }
  // The child has its own copies now; ours would keep its streams open after it ends.
  CloseIfOpen(childInput);
  CloseIfOpen(childOutput);
  CloseIfOpen(childErrors);
  if (!started) {
    CloseIfOpen(input_);
    CloseIfOpen(output_.pipe);
    CloseIfOpen(errors_.pipe);
    SetLastError(error);
    return false;
  }
  StartCollecting(output_);
  StartCollecting(errors_);
  return true;
}

void HostProcess::StartCollecting(Stream& stream) {
  if (!stream.pipe) {
    stream.ended = true;
    return;
  }
  stream.reader = std::thread([this, &stream] { Collect(stream); });
}

void HostProcess::Collect(Stream& stream) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(stream.pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream.bytes.append(buffer, count);
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stream.ended = true;
  changed_.notify_all();
}

bool HostProcess::WaitForLine(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return output_.ended || output_.bytes.find('\n') != std::string::npos;
  });
}

bool HostProcess::WriteInput(const void* data, DWORD size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(input_, next, size, &written, nullptr)) return false;
    next += written;
    size -= written;
  }
  return true;
}

void HostProcess::CloseInput() {
  CloseIfOpen(input_);
}

bool HostProcess::StillRunningAfter(DWORD ms) const {
  return WaitForSingleObject(process_, ms) == WAIT_TIMEOUT;
}

bool HostProcess::WaitForExit(DWORD timeoutMs, DWORD* exitStatus) {
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  if (!GetExitCodeProcess(process_, exitStatus)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return output_.ended && errors_.ended; });
}

std::string HostProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_.bytes;
}

std::string HostProcess::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_.bytes;
}
