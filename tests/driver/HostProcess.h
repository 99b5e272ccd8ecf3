#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What the host's standard input is connected to.
enum class InputMode {
  Pipe,        // a pipe whose write end the driver holds until CloseInput
  EndedPipe,   // a pipe whose write end is closed before the host starts
  NullDevice,  // the null device: at its end from the first read
  NoHandle,    // no handle at all
  // Message pipes, whose writer the driver holds until CloseInput: the host
  // has the server end read in message mode, the client end set to message
  // read mode, or the server end read in byte mode.
  MessagePipe,
  MessagePipeClient,
  MessagePipeReadAsBytes,
  EndedMessagePipe,  // the server end; its client closed before the host starts
  UnconnectedPipe,   // the server end of a pipe no client ever opened
  File,              // a file of kInputFileSize bytes: ends at its end
  Socket,            // a connected TCP socket whose peer the driver holds
};

constexpr DWORD kInputFileSize = 1000;

// What the host's standard output or standard error is connected to.
enum class OutputMode {
  Pipe,        // a pipe the driver reads
  BrokenPipe,  // a pipe whose read end is closed before the host starts
  NoHandle,    // no handle at all
  File,        // a temporary file, read once the child has ended
  // A pipe with no room in it that the driver reads only from ReleaseOutput
  // on: the child's first write waits there until then.
  Held,
};

struct HostLaunch {
  std::wstring executable;                                         // full path
  std::vector<std::wstring> arguments;                             // after the program's own name
  std::vector<std::pair<std::wstring, std::wstring>> environment;  // added for the child
  InputMode input = InputMode::Pipe;
  OutputMode output = OutputMode::Pipe;
  OutputMode errors = OutputMode::Pipe;
};

// Joins argument vector entries into one command line that the platform's
// ordinary rules split back into exactly the same entries.
std::wstring BuildCommandLine(const std::vector<std::wstring>& arguments);

// Runs the host as a controlling process does: started by full path, its
// three standard streams on pipes, the child's ends of them closed in the
// parent as soon as the child holds them. The host's output is collected as
// it arrives. A host still running when this is destroyed is killed.
class HostProcess {
 public:
  HostProcess() = default;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  // False, with the error in GetLastError, when the host could not start.
  // A launch that Wine refuses under load (ERROR_INTERNAL_ERROR, before any
  // process exists) is tried again a few times; each retry is reported on
  // standard error and counted in LaunchRetries.
  bool Start(const HostLaunch& launch);
  static int LaunchRetries();
  // True once standard output holds a whole line or has ended.
  bool WaitForLine(DWORD timeoutMs);
  bool WriteInput(const void* data, DWORD size);
  // One write of exactly `size` bytes: on a message pipe one message, which
  // may be empty.
  bool WriteMessage(const void* data, DWORD size);
  void CloseInput();
  // True when the host has not exited within the given time.
  bool StillRunningAfter(DWORD ms) const;
  // Waits for the exit and for both output streams to end.
  bool WaitForExit(DWORD timeoutMs, DWORD* exitStatus);
  // Starts reading a held output; a no-op for any other.
  void ReleaseOutput();
  std::string Output();
  std::string Errors();
  DWORD MainThreadId() const { return threadId_; }
  DWORD ProcessId() const { return GetProcessId(process_); }
  HANDLE Process() const { return process_; }

 private:
  struct Stream {
    HANDLE pipe = nullptr;  // or the file, for OutputMode::File
    bool file = false;
    bool held = false;
    std::string bytes;
    bool ended = false;
    std::thread reader;
  };
  void Collect(Stream& stream);
  void StartCollecting(Stream& stream);

  HANDLE process_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE input_ = nullptr;
  bool inputIsSocket_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stream output_;
  Stream errors_;
};
