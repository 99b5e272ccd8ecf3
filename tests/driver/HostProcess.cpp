/*
 * Launches a child process with each of its three standard streams on a chosen kind of handle,
 * feeds its input and gathers what it writes. Start makes a pair of ends per stream, gives the
 * child the inheritable one and keeps the other, then closes its own copies of the child's ends. A
 * piped output gets a reader thread that appends to the stream's bytes under mutex_ and signals
 * changed_, on which WaitForLine and WaitForExit sleep. A file output is read by WaitForExit
 * instead, and a held one only from ReleaseOutput on, so that call must come before WaitForExit.
 */
#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include "HostProcess.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// Every start creates inheritable pipe ends; starting one host at a time keeps
// each host from inheriting the ends meant for another.
std::mutex startMutex;

std::atomic<int> launchRetries{0};
// Wine's CreateProcess fails with ERROR_INTERNAL_ERROR, now and then, on a
// busy machine; no process exists then, so trying again hides nothing.
constexpr int kLaunchAttempts = 5;

// Backslashes are counted rather than copied, because how many to write depends on the unit after
// them. For example a\"b has one backslash before the quote, so 1 * 2 + 1 = 3 are written and the
// result is "a\\\"b".
std::wstring Quote(const std::wstring& argument) {
  // An empty argument must be quoted too, or it would vanish from the command line.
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

// The '=' check keeps a name from matching a longer one: PATH matches Path=x but not PATHEXT=x. It
// runs only after the prefix matched, so the index stays within the entry or on its NUL.
bool Names(const wchar_t* entry, const std::wstring& name) {
  return _wcsnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == L'=';
}

// The driver's own environment, less anything that steers the stand-ins and
// anything the launch sets itself, plus the launch's variables: where the
// launch sets one twice, as a case does over SimulatedLaunch's, the later.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& added) {
  std::wstring block;
  wchar_t* inherited = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings that ends at an empty one.
  for (const wchar_t* entry = inherited; *entry; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"STANDIN_", 8) == 0) continue;
    bool replaced = false;
    for (const auto& variable : added) replaced = replaced || Names(entry, variable.first);
    if (replaced) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(inherited);
  for (size_t i = 0; i < added.size(); ++i) {
    const std::wstring& name = added[i].first;
    const std::wstring& value = added[i].second;
    // Looks only at later entries, ignoring case: of two entries for the same name, the first
    // finds the second and is skipped, and the second finds none and is written.
    const bool setAgain = std::any_of(added.begin() + i + 1, added.end(), [&](const auto& later) {
      return _wcsicmp(later.first.c_str(), name.c_str()) == 0;
    });
    if (setAgain) continue;
    block += name + L"=" + value;
    block += L'\0';
  }
  // The empty string that ends the block, right after the last variable's own NUL.
  block += L'\0';
  return block;
}

// Accepts both "no handle" values, since CreateFileW fails with INVALID_HANDLE_VALUE while unused
// members are null. Resetting the handle to null makes a second call harmless, which Start's
// clean-up and the destructor rely on.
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
  // If the child inherited the write end of its own input, closing ours would never bring that
  // input to its end. On failure both ends are already stored, so Start closes them.
  return SetHandleInformation(*parentEnd, HANDLE_FLAG_INHERIT, 0) != 0;
}

std::wstring UniquePipeName() {
  // The process id separates drivers running side by side, the counter separates pipes within one
  // driver.
  static std::atomic<unsigned> next{0};
  return L"\\\\.\\pipe\\quillmere-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(next++);
}

// A named pipe of message type. The child gets the server end, or the
// client end when childIsClient; the parent's end is not inheritable.
bool CreateChildMessagePipe(HANDLE* childEnd, HANDLE* parentEnd, bool childIsClient,
                            DWORD serverReadMode) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  const std::wstring name = UniquePipeName();
  const HANDLE server =
      CreateNamedPipeW(name.c_str(), childIsClient ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
                       PIPE_TYPE_MESSAGE | serverReadMode | PIPE_WAIT, 1, 4096, 4096, 0,
                       childIsClient ? nullptr : &inheritable);
  if (server == INVALID_HANDLE_VALUE) return false;
  // Opening the client here connects the pipe, so no ConnectNamedPipe call is needed.
  // FILE_WRITE_ATTRIBUTES is what lets a read-only client change its read mode below.
  const HANDLE client = CreateFileW(
      name.c_str(), childIsClient ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE, 0,
      childIsClient ? &inheritable : nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return false;
  }
  *childEnd = childIsClient ? client : server;
  *parentEnd = childIsClient ? server : client;
  // A client handle starts in byte read mode even on a message pipe, so it is switched here; the
  // server's mode was already set by serverReadMode.
  DWORD messages = PIPE_READMODE_MESSAGE;
  return !childIsClient || SetNamedPipeHandleState(client, &messages, nullptr, nullptr);
}

// The parent fills the file through the very handle the child inherits. Delete-on-close removes
// the file once the last copy of that handle is closed, so it outlasts Start's closing of ours for
// as long as the child holds its own.
bool CreateChildFile(HANDLE* childEnd) {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"qin", 0, path)) return false;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  *childEnd = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          &inheritable, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (*childEnd == INVALID_HANDLE_VALUE) return false;
  const std::string bytes(kInputFileSize, 'q');
  DWORD written = 0;
  // The child shares the file position, so it starts reading at 0.
  return WriteFile(*childEnd, bytes.data(), kInputFileSize, &written, nullptr) &&
         written == kInputFileSize && SetFilePointer(*childEnd, 0, nullptr, FILE_BEGIN) == 0;
}

// A loopback TCP connection. The child's end is opened without overlapped
// I/O, so that plain ReadFile works on it; the parent's end is not inheritable.
bool CreateChildSocket(HANDLE* childEnd, HANDLE* parentEnd) {
  // Winsock is started once per process, on the first call; later calls reuse the result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  // Sockets are inheritable unless told otherwise; the accepted one takes
  // the listener's flags and is made inheritable on its own below.
  const SOCKET listener =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  SOCKET peer = INVALID_SOCKET;
  SOCKET accepted = INVALID_SOCKET;
  // The port is left at 0, so bind picks a free one and getsockname writes it back into address
  // for connect to use.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      listen(listener, 1) == 0) {
    peer = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (peer != INVALID_SOCKET &&
        connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The listen backlog lets connect finish before accept is called, so one thread can play
      // both sides.
      accepted = accept(listener, nullptr, nullptr);
    }
  }
  closesocket(listener);
  // An earlier failure also leaves accepted invalid, so this one branch cleans up after all of
  // them.
  if (accepted == INVALID_SOCKET ||
      !SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT,
                            HANDLE_FLAG_INHERIT)) {
    if (peer != INVALID_SOCKET) closesocket(peer);
    if (accepted != INVALID_SOCKET) closesocket(accepted);
    return false;
  }
  *childEnd = reinterpret_cast<HANDLE>(accepted);
  *parentEnd = reinterpret_cast<HANDLE>(peer);
  return true;
}

// A file the child writes and the parent reads once the child has ended: its
// end does not wait for other processes that inherited the handle, as a
// pipe's does. Both handles share one file position.
bool CreateChildOutputFile(HANDLE* childEnd, HANDLE* parentEnd) {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"qout", 0, path)) return false;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  *childEnd = CreateFileW(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (*childEnd == INVALID_HANDLE_VALUE) return false;
  const HANDLE self = GetCurrentProcess();
  // The duplicate is not inheritable and refers to the same open file. It keeps the
  // delete-on-close file in existence after the child has ended, and its shared position is why
  // WaitForExit rewinds before reading.
  if (!DuplicateHandle(self, *childEnd, self, parentEnd, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    CloseIfOpen(*childEnd);
    return false;
  }
  return true;
}

// A pipe that buffers nothing, so that each write waits for a read.
bool CreateChildHeldOutput(HANDLE* childEnd, HANDLE* parentEnd) {
  // Only the client end gets these attributes; the server end is created without them and so stays
  // with the parent.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  const std::wstring name = UniquePipeName();
  *parentEnd = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                0, 0, nullptr);
  if (*parentEnd == INVALID_HANDLE_VALUE) return false;
  *childEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
  if (*childEnd != INVALID_HANDLE_VALUE) return true;
  CloseIfOpen(*parentEnd);
  return false;
}

// With NoHandle and BrokenPipe the parent's end is null on return, which StartCollecting takes to
// mean that there is nothing to read.
bool CreateChildOutput(OutputMode mode, HANDLE* childEnd, HANDLE* parentEnd) {
  if (mode == OutputMode::NoHandle) {
    *childEnd = INVALID_HANDLE_VALUE;
    return true;
  }
  if (mode == OutputMode::File) return CreateChildOutputFile(childEnd, parentEnd);
  if (mode == OutputMode::Held) return CreateChildHeldOutput(childEnd, parentEnd);
  if (!CreateChildPipe(childEnd, parentEnd, false)) return false;
  if (mode == OutputMode::BrokenPipe) CloseIfOpen(*parentEnd);
  return true;
}

}  // namespace

std::wstring BuildCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    // Quote never returns an empty string, so the line is empty only before the first argument: an
    // empty argument followed by a b gives "" "a b".
    if (!line.empty()) line += L' ';
    line += Quote(argument);
  }
  return line;
}

// The order matters. Ending the process closes its write ends, which lets the readers' blocked
// ReadFile calls return; only then can the threads be joined, and only after that may the pipes
// they read be closed.
HostProcess::~HostProcess() {
  if (process_ && StillRunningAfter(0)) {
    TerminateProcess(process_, 0xDEAD);
    // TerminateProcess only begins the ending, so wait for it to complete, for at most ten
    // seconds.
    WaitForSingleObject(process_, 10000);
  }
  CloseInput();
  for (Stream* stream : {&output_, &errors_}) {
    if (stream->reader.joinable()) stream->reader.join();
    CloseIfOpen(stream->pipe);
  }
  CloseIfOpen(process_);
}

// Call this once per object: it stores new handles and threads in the members without releasing
// earlier ones. A failed step clears ready or started, and the clean-up at the end then closes
// whatever was made.
bool HostProcess::Start(const HostLaunch& launch) {
  // Held until return, so the child's ends are closed again before another start can create a
  // process that would inherit them.
  std::lock_guard<std::mutex> lock(startMutex);
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE childErrors = nullptr;
  bool ready = true;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  bool childInputIsSocket = false;
  switch (launch.input) {
    case InputMode::Pipe:
    case InputMode::EndedPipe:
      ready = CreateChildPipe(&childInput, &input_, true);
      // Closing the only write end before the launch means the host's first read already finds the
      // pipe ended.
      if (launch.input == InputMode::EndedPipe) CloseIfOpen(input_);
      break;
    case InputMode::NullDevice:
      childInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
      ready = childInput != INVALID_HANDLE_VALUE;
      break;
    case InputMode::NoHandle:
      childInput = INVALID_HANDLE_VALUE;
      break;
    case InputMode::MessagePipe:
    case InputMode::EndedMessagePipe:
      ready = CreateChildMessagePipe(&childInput, &input_, false, PIPE_READMODE_MESSAGE);
      if (launch.input == InputMode::EndedMessagePipe) CloseIfOpen(input_);
      break;
    case InputMode::MessagePipeClient:
      ready = CreateChildMessagePipe(&childInput, &input_, true, PIPE_READMODE_MESSAGE);
      break;
    case InputMode::MessagePipeReadAsBytes:
      ready = CreateChildMessagePipe(&childInput, &input_, false, PIPE_READMODE_BYTE);
      break;
    case InputMode::UnconnectedPipe:
      childInput = CreateNamedPipeW(UniquePipeName().c_str(), PIPE_ACCESS_INBOUND,
                                    PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, &inheritable);
      ready = childInput != INVALID_HANDLE_VALUE;
      break;
    case InputMode::File:
      ready = CreateChildFile(&childInput);
      break;
    case InputMode::Socket:
      ready = CreateChildSocket(&childInput, &input_);
      // Remembered because a socket must be closed with closesocket, here for the child's end and
      // in CloseInput for ours.
      childInputIsSocket = ready;
      inputIsSocket_ = ready;
      break;
  }
  // Stops at the first failure, leaving later ends null, which CloseIfOpen ignores.
  ready = ready && CreateChildOutput(launch.output, &childOutput, &output_.pipe) &&
          CreateChildOutput(launch.errors, &childErrors, &errors_.pipe);
  output_.file = launch.output == OutputMode::File;
  errors_.file = launch.errors == OutputMode::File;
  output_.held = launch.output == OutputMode::Held;
  errors_.held = launch.errors == OutputMode::Held;

  BOOL started = FALSE;
  // Saved now so that a failed stream setup can be reported to the caller; the closing calls below
  // may overwrite it.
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
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // modified.
    std::wstring commandLine = BuildCommandLine(argv);
    std::wstring environment = EnvironmentBlock(launch.environment);
    // The host runs in its own folder: C:\t\camera\Quillmere.exe gives C:\t\camera.
    const std::wstring directory =
        launch.executable.substr(0, launch.executable.find_last_of(L'\\'));
    PROCESS_INFORMATION info = {};
    for (int attempt = 1; attempt <= kLaunchAttempts; ++attempt) {
      started = CreateProcessW(launch.executable.c_str(), commandLine.data(), nullptr, nullptr,
                               TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                               environment.data(), directory.c_str(), &startup, &info);
      error = GetLastError();
      // The last attempt leaves before it is counted or slept on, so five attempts make at most
      // four retries, with pauses of 100, 200, 300 and 400 ms, one second in all.
      if (started || error != ERROR_INTERNAL_ERROR || attempt == kLaunchAttempts) break;
      const int retries = ++launchRetries;
      fprintf(stderr, "CreateProcess error %lu, launch retried (%d so far in this run)\n", error,
              retries);
      fflush(stderr);
      Sleep(100 * attempt);
    }
    if (started) {
      // The process handle stays open until the destructor, for waiting, the exit status and the
      // process id.
      process_ = info.hProcess;
      threadId_ = info.dwThreadId;
      CloseHandle(info.hThread);
    }
  }
  // The child has its own copies now; ours would keep its streams open after it ends.
  if (childInputIsSocket) {
    closesocket(reinterpret_cast<SOCKET>(childInput));
    childInput = nullptr;
  }
  CloseIfOpen(childInput);
  CloseIfOpen(childOutput);
  CloseIfOpen(childErrors);
  if (!started) {
    CloseInput();
    CloseIfOpen(output_.pipe);
    CloseIfOpen(errors_.pipe);
    // Puts back the error that the closing calls may have replaced, for the caller's GetLastError.
    SetLastError(error);
    return false;
  }
  StartCollecting(output_);
  StartCollecting(errors_);
  return true;
}

// Called by Start for both outputs, and again by ReleaseOutput for a held one. It reads the file
// and held flags, so they must be set before.
void HostProcess::StartCollecting(Stream& stream) {
  if (!stream.pipe) {
    // With no end to read, the stream counts as ended at once; otherwise WaitForExit would wait
    // for it until the timeout.
    stream.ended = true;
    return;
  }
  if (stream.file) return;  // read by WaitForExit
  if (stream.held) return;  // read from ReleaseOutput on
  stream.reader = std::thread([this, &stream] { Collect(stream); });
}

// Runs on the stream's own thread until ReadFile fails, as it does when the last write end closes,
// or returns no bytes. The blocking read is done without the lock, so Output, Errors and the
// waiting methods are not held up by a silent host.
void HostProcess::Collect(Stream& stream) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(stream.pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream.bytes.append(buffer, count);
    changed_.notify_all();
  }
  // Set under the lock so that a waiter cannot check its condition, miss this change and then
  // sleep through the notification.
  std::lock_guard<std::mutex> lock(mutex_);
  stream.ended = true;
  changed_.notify_all();
}

void HostProcess::ReleaseOutput() {
  for (Stream* stream : {&output_, &errors_}) {
    if (!stream->held) continue;
    // Cleared first, because StartCollecting returns early for a held stream. It also makes a
    // second call do nothing.
    stream->held = false;
    StartCollecting(*stream);
  }
}

// Part of a line is not enough: the wait goes on until a newline arrives, the output ends or the
// time runs out, which gives false. A file output is marked ended only by WaitForExit, so it
// cannot satisfy this wait.
bool HostProcess::WaitForLine(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return output_.ended || output_.bytes.find('\n') != std::string::npos;
  });
}

// Continues after a partial write until all bytes are taken, blocking while the pipe is full. A
// size of 0 returns true without writing; use WriteMessage for an empty write.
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

// Not a loop, since on a message pipe a second write would be a second message. A short write is
// reported as failure.
bool HostProcess::WriteMessage(const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(input_, data, size, &written, nullptr) && written == size;
}

// May be called repeatedly: the handle is null after the first time, so the destructor can call it
// after a test has.
void HostProcess::CloseInput() {
  if (inputIsSocket_ && input_) {
    closesocket(reinterpret_cast<SOCKET>(input_));
    input_ = nullptr;
    inputIsSocket_ = false;
  }
  CloseIfOpen(input_);
}

int HostProcess::LaunchRetries() {
  // Counts over all hosts this driver process has started, not just one.
  return launchRetries;
}

bool HostProcess::StillRunningAfter(DWORD ms) const {
  // Only a timeout counts as running; a failed wait gives false just as an exit does.
  return WaitForSingleObject(process_, ms) == WAIT_TIMEOUT;
}

// The timeout applies twice, to the exit and then to the streams, so 5000 ms can take up to 10000.
// The exit status is already stored if only the second wait fails.
bool HostProcess::WaitForExit(DWORD timeoutMs, DWORD* exitStatus) {
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  if (!GetExitCodeProcess(process_, exitStatus)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (Stream* stream : {&output_, &errors_}) {
    // A file is read once; a later call finds it ended and keeps the collected bytes.
    if (!stream->file || stream->ended) continue;
    stream->bytes.clear();
    char buffer[4096];
    DWORD count = 0;
    // The shared position stands where the child's last write left it, so reading without this
    // would find nothing.
    if (SetFilePointer(stream->pipe, 0, nullptr, FILE_BEGIN) != 0) return false;
    while (ReadFile(stream->pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      stream->bytes.append(buffer, count);
    }
    stream->ended = true;
  }
  // A pipe can stay open after the exit while another process holds its write end, or while its
  // reader is still draining it.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return output_.ended && errors_.ended; });
}

// Copies under the lock because the reader may be appending. Until WaitForExit has succeeded the
// text may be incomplete.
std::string HostProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_.bytes;
}

std::string HostProcess::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_.bytes;
}
