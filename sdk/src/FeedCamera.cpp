#include "quillmere/FeedCamera.h"

#include <string.h>

#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "FeedErrorWords.h"
#include "FeedHostProcess.h"
#include "FeedInput.h"
#include "FramePacing.h"
#include "FrameExchange.h"

namespace quillmere {
namespace {

using detail::FeedHostProcess;

// The feed host's limits, as it checks them and as the packages do.
constexpr UINT32 kMaxSide = 7680;
constexpr UINT32 kMaxFps = 120;
constexpr UINT32 kDefaultFps = 30;
constexpr size_t kMaxFriendlyName = 4096;  // UTF-16 code units
constexpr size_t kMaxLine = 4096;
// How long a feed host that has said ERROR, or lost its input, may take to end.
constexpr DWORD kEndTimeoutMs = 10000;
// How often a thread blocked on a pipe is told again to give up, until it has.
constexpr DWORD kCancelRetryMs = 20;
// Windows 10 1803 and later; older SDKs lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct FormatRule {
  const wchar_t* name;
  UINT32 numerator, denominator;  // bytes per pixel
  bool yuv;
};
constexpr FormatRule kFormats[] = {
    {L"bgra", 4, 1, false},  {L"rgba", 4, 1, false}, {L"bgr24", 3, 1, false},
    {L"rgb24", 3, 1, false}, {L"gray", 1, 1, false}, {L"i420", 3, 2, true},
    {L"nv12", 3, 2, true},   {L"yuy2", 2, 1, true},
};

const FormatRule* RuleOf(PixelFormat format) {
  const size_t index = static_cast<size_t>(format);
  return index < sizeof kFormats / sizeof kFormats[0] ? &kFormats[index] : nullptr;
}

bool ValidOptions(const FeedOptions& options) {
  const FormatRule* rule = RuleOf(options.format);
  const std::wstring& name = options.friendlyName;
  const auto sideOk = [&](UINT32 side) {
    return side >= 1 && side <= kMaxSide && (!rule->yuv || side % 2 == 0);
  };
  return rule && !name.empty() && name.size() <= kMaxFriendlyName &&
         name.find(L'\0') == std::wstring::npos &&
         options.hostPath.find(L'\0') == std::wstring::npos && sideOk(options.width) &&
         sideOk(options.height) && options.fps >= 1 && options.fps <= kMaxFps;
}

// "READY {8-4-4-4-12}" with hexadecimal digits: the CLSID, or empty.
std::wstring ReadyClsid(const std::string& line) {
  const std::string prefix = "READY ";
  if (line.size() != prefix.size() + 38 || line.compare(0, prefix.size(), prefix) != 0) return L"";
  const std::string clsid = line.substr(prefix.size());
  for (size_t i = 0; i < clsid.size(); ++i) {
    const char c = clsid[i];
    const bool ok =
        i == 0    ? c == '{'
        : i == 37 ? c == '}'
        : (i == 9 || i == 14 || i == 19 || i == 24)
            ? c == '-'
            : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!ok) return L"";
  }
  return std::wstring(clsid.begin(), clsid.end());
}

// "ERROR 0x" and eight upper-case hexadecimal digits, as the feed host
// writes its status.
bool ErrorStatus(const std::string& line, HRESULT* status) {
  const std::string prefix = "ERROR 0x";
  if (line.size() != prefix.size() + 8 || line.compare(0, prefix.size(), prefix) != 0) return false;
  unsigned long value = 0;
  for (size_t i = prefix.size(); i < line.size(); ++i) {
    const char c = line[i];
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<unsigned long>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value = value * 16 + static_cast<unsigned long>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  *status = static_cast<HRESULT>(value);
  return true;
}

// Decimal digits only, at most nine of them.
bool Decimal(const std::string& text, UINT32* value) {
  if (text.empty() || text.size() > 9) return false;
  UINT32 parsed = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<UINT32>(c - '0');
  }
  *value = parsed;
  return true;
}

// "INPUT <name> <count> <bytes>": the three fields, or false.
bool InputFields(const std::string& line, std::string* name, UINT32* count, UINT32* bytes) {
  const std::string prefix = "INPUT ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t first = prefix.size();
  const size_t second = line.find(' ', first);
  if (second == std::string::npos) return false;
  const size_t third = line.find(' ', second + 1);
  if (third == std::string::npos) return false;
  *name = line.substr(first, second - first);
  return !name->empty() && Decimal(line.substr(second + 1, third - second - 1), count) &&
         Decimal(line.substr(third + 1), bytes);
}

// "STREAMING <w>x<h>[@<fps>] <subtype>", as the feed host writes it: the
// format, or false. The rate is 30 where the feed host names none.
bool StreamingFields(const std::string& line, StreamFormat* format) {
  const std::string prefix = "STREAMING ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t cross = line.find('x', prefix.size());
  const size_t space = line.find(' ', prefix.size());
  if (cross == std::string::npos || space == std::string::npos || cross > space) return false;
  const size_t at = line.find('@', cross);
  const size_t heightEnd = at != std::string::npos && at < space ? at : space;
  StreamFormat parsed;
  parsed.fps = kDefaultFps;
  if (!Decimal(line.substr(prefix.size(), cross - prefix.size()), &parsed.width) ||
      !Decimal(line.substr(cross + 1, heightEnd - cross - 1), &parsed.height) ||
      (heightEnd != space && !Decimal(line.substr(at + 1, space - at - 1), &parsed.fps))) {
    return false;
  }
  const std::string subtype = line.substr(space + 1);
  if (subtype.empty() || subtype.size() > 16) return false;
  for (const char c : subtype) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  if (parsed.width < 1 || parsed.width > kMaxSide || parsed.height < 1 ||
      parsed.height > kMaxSide || parsed.fps < 1 || parsed.fps > kMaxFps) {
    return false;
  }
  parsed.subtype.assign(subtype.begin(), subtype.end());
  *format = std::move(parsed);
  return true;
}

// Tells a thread blocked on one of the feed host's pipes to give up, again
// and again until it has: a thread between two reads is not yet blocked, and
// one told too early would block once more.
void StopBlockedThread(HANDLE thread) {
  if (!thread) return;
  while (WaitForSingleObject(thread, kCancelRetryMs) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
}

ULONGLONG DeadlineAfter(DWORD timeoutMs) {
  return timeoutMs == INFINITE ? ~0ULL : GetTickCount64() + timeoutMs;
}

DWORD Remaining(ULONGLONG deadline) {
  if (deadline == ~0ULL) return INFINITE;
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

struct FeedCamera::State {
  FeedOptions options;
  UINT32 frameBytes = 0;
  FeedInput input = FeedInput::Shared;
  std::wstring hostPath;
  FeedHostProcess host;
  std::atomic<HostEnd> end{HostEnd::NeverStarted};
  int exitStatus = -1;

  // The feed host's lines and its standard error, each read on a thread of
  // its own; a third waits for its process to end, and then has the other
  // two take what it left and stop.
  HANDLE reader = nullptr;
  HANDLE errorReader = nullptr;
  HANDLE watcher = nullptr;
  HANDLE lineCame = nullptr;  // READY, ERROR, or the end, before READY
  SRWLOCK lock = SRWLOCK_INIT;
  bool ready = false;
  bool failed = false;
  HRESULT failure = S_OK;
  std::string inputLine;
  std::wstring clsid;
  StreamFormat format;
  std::string errorLine;  // the last line of its standard error
  std::wstring words;     // LastError()
  std::atomic<bool> ended{false};
  std::atomic<bool> streaming{false};

  std::atomic<UINT64> sent{0};
  std::atomic<UINT64> dropped{0};

  // Send holds this shared while it touches the section or the frame, and
  // Close holds it exclusive while it marks the camera closed, so that
  // nothing is unmapped under a copy.
  SRWLOCK sending = SRWLOCK_INIT;
  bool closed = false;

  // The shared input.
  HANDLE section = nullptr;
  BYTE* view = nullptr;
  HANDLE newFrame = nullptr;
  LONG back = feed::kFirstWriterBuffer;

  // The pipe: one frame waiting for the writing thread.
  HANDLE writer = nullptr;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::vector<BYTE> pending;
  bool hasPending = false;
  bool stopping = false;
  std::atomic<bool> abandoned{false};  // Close gave up waiting for the frame being written

  // SleepUntilNextFrame's schedule, in performance-counter ticks.
  LONGLONG nextFrame = 0;
  HANDLE timer = nullptr;
  bool timerTried = false;

  static DWORD WINAPI ReadLines(void* self);
  static DWORD WINAPI ReadErrors(void* self);
  static DWORD WINAPI Watch(void* self);
  static DWORD WINAPI WriteFrames(void* self);
  template <typename Take>
  void ReadPipe(HANDLE pipe, Take take);
  void OnLine(const std::string& line);
  void OnEnded();
  void Notify(bool streamingNow);
  void SetWords(const std::wstring& text);
  std::wstring WithErrorLine(const std::wstring& text);
  HRESULT Launch(bool shared, DWORD readyTimeoutMs);
  HRESULT Failed(HRESULT hr, const std::wstring& text);
  HRESULT NotSupported(DWORD status, bool reported);
  HRESULT OpenSection();
  void StopWriter(ULONGLONG deadline);
  int EndHost(DWORD timeoutMs, bool* endedByUs = nullptr);
  void Release();
  ~State() {
    EndHost(0);
    if (timer) CloseHandle(timer);
  }
};

// Reads until the pipe ends or, once the feed host's process has ended,
// until it holds nothing more: another process may hold the pipe's other
// end, so its end of file may never come. The watcher's cancellations end a
// read that blocks then.
template <typename Take>
void FeedCamera::State::ReadPipe(HANDLE pipe, Take take) {
  char buffer[512];
  for (;;) {
    if (ended) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
        return;
      }
      if (available == 0) return;
    }
    DWORD count = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &count, nullptr)) {
      if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return;
    }
    if (count == 0) return;
    take(buffer, count);
  }
}

DWORD WINAPI FeedCamera::State::ReadLines(void* self) {
  State& state = *static_cast<State*>(self);
  std::string line;
  // Reserved once, so that taking a byte never allocates (and so never
  // throws); if even that could not be had, lines are cut shorter.
  try {
    line.reserve(kMaxLine);
  } catch (...) {
  }
  state.ReadPipe(state.host.output, [&](const char* bytes, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        state.OnLine(line);
        line.clear();
      } else if (line.size() < kMaxLine && line.size() < line.capacity()) {
        line += bytes[i];
      }
    }
  });
  return 0;
}

// Takes everything the feed host writes to its standard error as it comes,
// so that it never waits on a full pipe, and keeps its last line.
DWORD WINAPI FeedCamera::State::ReadErrors(void* self) {
  State& state = *static_cast<State*>(self);
  std::string line;
  try {
    line.reserve(kMaxLine);
  } catch (...) {
  }
  const auto keep = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    AcquireSRWLockExclusive(&state.lock);
    try {
      state.errorLine = line;
    } catch (...) {
    }
    ReleaseSRWLockExclusive(&state.lock);
  };
  state.ReadPipe(state.host.errors, [&](const char* bytes, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        keep();
        line.clear();
      } else if (line.size() < kMaxLine && line.size() < line.capacity()) {
        line += bytes[i];
      }
    }
  });
  keep();  // a last line without its end
  return 0;
}

DWORD WINAPI FeedCamera::State::Watch(void* self) {
  State& state = *static_cast<State*>(self);
  WaitForSingleObject(state.host.process, INFINITE);
  state.OnEnded();
  return 0;
}

void FeedCamera::State::OnLine(const std::string& line) {
  AcquireSRWLockExclusive(&lock);
  const bool wasReady = ready;
  StreamFormat parsed;
  bool streamingLine = false;
  try {
    if (!ready && !failed) {
      const std::wstring slot = ReadyClsid(line);
      if (!slot.empty()) {
        clsid = slot;
        ready = true;
        SetEvent(lineCame);
      } else if (ErrorStatus(line, &failure)) {
        failed = true;
        SetEvent(lineCame);
      } else if (line.compare(0, 6, "INPUT ") == 0) {
        inputLine = line;
      }
    } else if (StreamingFields(line, &parsed)) {
      format = std::move(parsed);
      streamingLine = true;
    }
  } catch (...) {
    // A line that could not be kept for want of memory is a line not heard.
  }
  ReleaseSRWLockExclusive(&lock);
  if (!wasReady) return;
  if (!streamingLine && line != "IDLE") return;
  streaming = streamingLine;
  Notify(streamingLine);
}

// Once the feed host's process has ended: the readers take what it left and
// stop, whoever else holds its pipes.
void FeedCamera::State::OnEnded() {
  ended = true;
  StopBlockedThread(reader);
  StopBlockedThread(errorReader);
  const bool wasStreaming = streaming.exchange(false);
  SetEvent(lineCame);
  if (wasStreaming) Notify(false);
}

void FeedCamera::State::Notify(bool streamingNow) {
  if (!options.onStreaming) return;
  try {
    options.onStreaming(streamingNow);
  } catch (const std::exception& caught) {
    try {
      SetWords(L"onStreaming(" + std::wstring(streamingNow ? L"true" : L"false") + L") threw: " +
               detail::HostText(caught.what()));
    } catch (...) {
    }
  } catch (...) {
    SetWords(L"onStreaming threw something other than a std::exception");
  }
}

void FeedCamera::State::SetWords(const std::wstring& text) {
  AcquireSRWLockExclusive(&lock);
  try {
    words = text;
  } catch (...) {
  }
  ReleaseSRWLockExclusive(&lock);
}

std::wstring FeedCamera::State::WithErrorLine(const std::wstring& text) {
  AcquireSRWLockShared(&lock);
  const std::string last = errorLine;
  ReleaseSRWLockShared(&lock);
  if (last.empty()) return text;
  return text + L"; its standard error ended: " + detail::HostText(last);
}

DWORD WINAPI FeedCamera::State::WriteFrames(void* self) {
  State& state = *static_cast<State*>(self);
  for (;;) {
    AcquireSRWLockExclusive(&state.lock);
    while (!state.hasPending && !state.stopping) {
      SleepConditionVariableSRW(&state.changed, &state.lock, INFINITE, 0);
    }
    const bool write = state.hasPending;
    ReleaseSRWLockExclusive(&state.lock);
    if (!write) break;
    // The frame is ours until hasPending goes back: Send copies no other in.
    bool written = true;
    for (size_t done = 0; written && done < state.pending.size();) {
      DWORD count = 0;
      // A feed host that has ended reads no more, though its input may
      // still be open elsewhere.
      written = !state.ended && !state.abandoned &&
                WriteFile(state.host.input, state.pending.data() + done,
                          static_cast<DWORD>(state.pending.size() - done), &count, nullptr) != 0;
      done += count;
    }
    AcquireSRWLockExclusive(&state.lock);
    state.hasPending = false;
    ReleaseSRWLockExclusive(&state.lock);
    // The feed host has gone, or Close has given up on it.
    if (!written) break;
  }
  // Only this thread writes, so only it closes: a close from another thread
  // during a write could let the write land on a reused handle.
  CloseHandle(state.host.input);
  state.host.input = nullptr;
  return 0;
}

HRESULT FeedCamera::State::Failed(HRESULT hr, const std::wstring& text) {
  SetWords(text);
  return hr;
}

// The camera API missing, as the feed host reported it or the loader ended
// it: one result either way, in the packages' words.
HRESULT FeedCamera::State::NotSupported(DWORD status, bool reported) {
  return Failed(kCameraNotSupported, WithErrorLine(detail::NotSupportedWords(
                                         status, reported, hostPath, detail::RunningUnderWine())));
}

HRESULT FeedCamera::State::Launch(bool shared, DWORD readyTimeoutMs) {
  hostPath = options.hostPath.empty() ? detail::HostBesideProgram() : options.hostPath;
  std::wstring commandLine = detail::QuoteArgument(hostPath);
  if (shared) commandLine += L" --input shared";
  commandLine += L" " + detail::QuoteArgument(options.friendlyName) + L" " +
                 RuleOf(options.format)->name + L" " + std::to_wstring(options.width) + L"x" +
                 std::to_wstring(options.height);
  if (options.fps != kDefaultFps) commandLine += L"@" + std::to_wstring(options.fps);
  if (commandLine.size() > detail::kMaxCommandLine) {
    return Failed(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
                  L"the feed host's command line would be longer than Windows allows");
  }
  ready = failed = false;
  ended = false;
  inputLine.clear();
  errorLine.clear();
  lineCame = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!lineCame) return Failed(HRESULT_FROM_WIN32(GetLastError()), L"cannot create an event");
  HRESULT hr = detail::StartFeedHost(hostPath, commandLine, &host);
  if (FAILED(hr)) return Failed(hr, detail::LaunchWords(hostPath, hr));
  reader = CreateThread(nullptr, 0, &State::ReadLines, this, 0, nullptr);
  if (reader) errorReader = CreateThread(nullptr, 0, &State::ReadErrors, this, 0, nullptr);
  if (errorReader) watcher = CreateThread(nullptr, 0, &State::Watch, this, 0, nullptr);
  if (!watcher) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    EndHost(0);
    return Failed(hr, L"cannot start a thread to read the feed host's lines");
  }
  if (WaitForSingleObject(lineCame, readyTimeoutMs) != WAIT_OBJECT_0) {
    EndHost(0);
    return Failed(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                  L"no status line from the feed host " + hostPath + L" within " +
                      std::to_wstring(readyTimeoutMs) + L" ms; it was ended");
  }
  if (failed) {
    // Its standard error's last line comes after the ERROR line.
    EndHost(kEndTimeoutMs);
    if (detail::MeansCameraApiMissing(static_cast<DWORD>(failure))) {
      return NotSupported(static_cast<DWORD>(failure), true);
    }
    return Failed(failure, WithErrorLine(detail::ReportedWords(failure)));
  }
  if (!ready) {
    // Ended with no line: a usage error here is a feed host that does not
    // know the shared input.
    const int status = EndHost(kEndTimeoutMs);
    if (shared && status == 2) return S_FALSE;
    if (detail::MeansCameraApiMissing(static_cast<DWORD>(status))) {
      return NotSupported(static_cast<DWORD>(status), false);
    }
    return Failed(
        HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED),
        WithErrorLine(L"the feed host " + hostPath + L" ended with " +
                      detail::Hex(static_cast<DWORD>(status)) + L" before its status line"));
  }
  input = shared ? FeedInput::Shared : FeedInput::Pipe;
  if (shared) {
    hr = OpenSection();
    if (FAILED(hr)) {
      EndHost(kEndTimeoutMs);
      return Failed(hr,
                    L"the feed host's shared input could not be opened, or was not as its "
                    L"INPUT line said: " +
                        detail::Hex(static_cast<DWORD>(hr)));
    }
  } else {
    pending.resize(frameBytes);
    writer = CreateThread(nullptr, 0, &State::WriteFrames, this, 0, nullptr);
    if (!writer) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      EndHost(kEndTimeoutMs);
      return Failed(hr, L"cannot start a thread to write the frames");
    }
  }
  return S_OK;
}
// Opens what the INPUT line names and checks it against our own sizes: the
// section is the feed host's, and nothing in it is taken on trust.
HRESULT FeedCamera::State::OpenSection() {
  const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  std::string name;
  UINT32 count = 0, bytes = 0;
  if (!InputFields(inputLine, &name, &count, &bytes) ||
      count != static_cast<UINT32>(feed::kBufferCount) || bytes != frameBytes ||
      name.size() >= feed::kInputNameLength) {
    return invalid;
  }
  const std::wstring wide(name.begin(), name.end());
  const std::wstring prefix = feed::kInputNamePrefix;
  if (wide.compare(0, prefix.size(), prefix) != 0) return invalid;
  section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wide.c_str());
  if (!section) return HRESULT_FROM_WIN32(GetLastError());
  view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return HRESULT_FROM_WIN32(GetLastError());
  MEMORY_BASIC_INFORMATION region = {};
  const feed::InputHeader& header = *reinterpret_cast<const feed::InputHeader*>(view);
  if (VirtualQuery(view, &region, sizeof region) != sizeof region ||
      region.RegionSize < feed::InputSectionBytes(frameBytes, feed::kBufferCount) ||
      header.magic != feed::kInputMagic || header.version != feed::kInputVersion ||
      header.frameBytes != frameBytes ||
      header.bufferCount != static_cast<UINT32>(feed::kBufferCount) ||
      header.headerBytes != feed::kInputHeaderBytes ||
      header.bufferStride != feed::InputBufferStride(frameBytes)) {
    return invalid;
  }
  newFrame = OpenEventW(EVENT_MODIFY_STATE, FALSE, (wide + feed::kInputEventSuffix).c_str());
  if (!newFrame) return HRESULT_FROM_WIN32(GetLastError());
  back = feed::kFirstWriterBuffer;
  feed::TouchBuffers(view + feed::kInputHeaderBytes, feed::InputBufferStride(frameBytes),
                     frameBytes);
  return S_OK;
}

// Lets the writing thread finish the frame it has until the deadline, or
// at once when the feed host has ended; then ends its write.
void FeedCamera::State::StopWriter(ULONGLONG deadline) {
  if (!writer) return;
  AcquireSRWLockExclusive(&lock);
  stopping = true;
  ReleaseSRWLockExclusive(&lock);
  WakeAllConditionVariable(&changed);
  while (WaitForSingleObject(writer, kCancelRetryMs) == WAIT_TIMEOUT) {
    if (ended || Remaining(deadline) == 0) {
      abandoned = true;
      CancelSynchronousIo(writer);
    }
  }
  CloseHandle(writer);
  writer = nullptr;
}

// Ends the feed host's input, waits for it to end until the timeout (the
// writing thread's wait included), ends it past that, and closes everything
// of this run: its exit status, or -1 when it had to be ended.
int FeedCamera::State::EndHost(DWORD timeoutMs, bool* endedByUs) {
  const ULONGLONG deadline = DeadlineAfter(timeoutMs);
  StopWriter(deadline);
  if (host.input) CloseHandle(host.input);
  host.input = nullptr;
  int status = -1;
  if (host.process) {
    if (WaitForSingleObject(host.process, Remaining(deadline)) != WAIT_OBJECT_0) {
      TerminateProcess(host.process, 1);
      WaitForSingleObject(host.process, INFINITE);
      if (endedByUs) *endedByUs = true;
    } else {
      DWORD code = 0;
      if (GetExitCodeProcess(host.process, &code)) status = static_cast<int>(code);
    }
  }
  // The watcher sees the process's end and has the readers stop; without a
  // watcher, this thread does what it would.
  if (watcher) {
    WaitForSingleObject(watcher, INFINITE);
  } else if (host.process) {
    OnEnded();
  }
  for (HANDLE* thread : {&watcher, &reader, &errorReader}) {
    if (!*thread) continue;
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = nullptr;
  }
  Release();
  return status;
}

void FeedCamera::State::Release() {
  if (view) UnmapViewOfFile(view);
  view = nullptr;
  for (HANDLE* handle :
       {&section, &newFrame, &lineCame, &host.output, &host.errors, &host.process}) {
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
  }
}

FeedCamera::FeedCamera() = default;
FeedCamera::FeedCamera(FeedCamera&& other) noexcept = default;

FeedCamera& FeedCamera::operator=(FeedCamera&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
    startFailure_ = std::move(other.startFailure_);
  }
  return *this;
}

FeedCamera::~FeedCamera() {
  Close();
}

HRESULT FeedCamera::Start(const FeedOptions& options, DWORD readyTimeoutMs) {
  if (state_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  startFailure_.clear();
  if (!ValidOptions(options)) {
    try {
      startFailure_ = L"the options are outside what the feed host takes";
    } catch (...) {
    }
    return E_INVALIDARG;
  }
  // Anything that allocates can throw std::bad_alloc, and nothing may throw
  // past this: a State half made ends its feed host as it goes.
  try {
    std::unique_ptr<State> made(new State);
    made->options = options;
    const FormatRule* rule = RuleOf(options.format);
    made->frameBytes = options.width * options.height * rule->numerator / rule->denominator;
    // Ours before its threads start, so that onStreaming may ask this
    // object the format even before Start returns.
    state_ = std::move(made);
    State& state = *state_;
    const bool shared = options.input == FeedInput::Shared;
    HRESULT hr = state.Launch(shared, readyTimeoutMs);
    // A feed host from before the shared input: the pipe serves as well.
    if (hr == S_FALSE) hr = state.Launch(false, readyTimeoutMs);
    if (FAILED(hr)) {
      startFailure_ = LastError();
      state_.reset();
      return hr;
    }
    state.end = HostEnd::Running;
    return S_OK;
  } catch (const std::bad_alloc&) {
    state_.reset();
    startFailure_.clear();
    return E_OUTOFMEMORY;
  } catch (...) {
    state_.reset();
    startFailure_.clear();
    return E_UNEXPECTED;
  }
}

bool FeedCamera::Send(const void* frame, size_t bytes) {
  if (!state_ || !frame || bytes != state_->frameBytes) return false;
  State& state = *state_;
  AcquireSRWLockShared(&state.sending);
  if (state.closed || state.ended) {
    ReleaseSRWLockShared(&state.sending);
    return false;
  }
  if (state.input == FeedInput::Shared) {
    BYTE* buffer = state.view + feed::kInputHeaderBytes +
                   static_cast<size_t>(state.back) * feed::InputBufferStride(state.frameBytes);
    memcpy(buffer, frame, bytes);
    bool replaced = false;
    state.back = feed::PublishBuffer(&reinterpret_cast<feed::InputHeader*>(state.view)->exchange,
                                     state.back, &replaced);
    // Only the feed host writes the word besides us, and only with its own
    // buffer; one that names none of the three is not believed.
    if (state.back >= feed::kBufferCount) state.back = feed::kFirstWriterBuffer;
    SetEvent(state.newFrame);
    ReleaseSRWLockShared(&state.sending);
    ++state.sent;
    if (replaced) ++state.dropped;
    return true;
  }
  AcquireSRWLockExclusive(&state.lock);
  const bool busy = state.hasPending;
  if (!busy) {
    memcpy(state.pending.data(), frame, bytes);
    state.hasPending = true;
  }
  ReleaseSRWLockExclusive(&state.lock);
  ReleaseSRWLockShared(&state.sending);
  if (busy) {
    ++state.dropped;
    return false;
  }
  WakeAllConditionVariable(&state.changed);
  ++state.sent;
  return true;
}

size_t FeedCamera::FrameBytes() const {
  return state_ ? state_->frameBytes : 0;
}

const wchar_t* FeedCamera::Clsid() const {
  return state_ ? state_->clsid.c_str() : L"";
}

// A feed host that has ended streams no more, before its last lines are read.
bool FeedCamera::Streaming() const {
  return state_ && state_->streaming && !state_->ended;
}

bool FeedCamera::Streaming(StreamFormat* format) const {
  if (!state_) return false;
  AcquireSRWLockShared(&state_->lock);
  const bool streaming = state_->streaming && !state_->ended;
  if (streaming && format) {
    try {
      *format = state_->format;
    } catch (...) {
      format->subtype.clear();
    }
  }
  ReleaseSRWLockShared(&state_->lock);
  return streaming;
}

UINT64 FeedCamera::FramesSent() const {
  return state_ ? state_->sent.load() : 0;
}

UINT64 FeedCamera::FramesDropped() const {
  return state_ ? state_->dropped.load() : 0;
}

DWORD FeedCamera::ProcessId() const {
  return state_ ? state_->host.id : 0;
}

bool FeedCamera::HostRunning() const {
  return state_ && state_->end == HostEnd::Running && !state_->ended;
}

void FeedCamera::SleepUntilNextFrame() {
  if (!state_ || state_->end != HostEnd::Running) return;
  State& state = *state_;
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const LONGLONG interval = frequency.QuadPart / state.options.fps;
  const LONGLONG wait = detail::WaitForNextFrame(now.QuadPart, interval, &state.nextFrame);
  if (wait <= 0) return;
  if (!state.timerTried) {
    state.timerTried = true;
    state.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
  }
  // Relative, in 100 ns units.
  LARGE_INTEGER due;
  due.QuadPart = -(wait * 10000000 / frequency.QuadPart);
  if (state.timer && SetWaitableTimer(state.timer, &due, 0, nullptr, nullptr, FALSE) &&
      WaitForSingleObject(state.timer, INFINITE) == WAIT_OBJECT_0) {
    return;
  }
  Sleep(static_cast<DWORD>(wait * 1000 / frequency.QuadPart));
}

std::wstring FeedCamera::LastError() const {
  try {
    if (!state_) return startFailure_;
    AcquireSRWLockShared(&state_->lock);
    std::wstring words;
    try {
      words = state_->words;
    } catch (...) {
    }
    ReleaseSRWLockShared(&state_->lock);
    return words;
  } catch (...) {
    return std::wstring();
  }
}

int FeedCamera::Close(DWORD timeoutMs) {
  if (!state_) return -1;
  State& state = *state_;
  AcquireSRWLockExclusive(&state.sending);
  const bool first = !state.closed;
  state.closed = true;
  ReleaseSRWLockExclusive(&state.sending);
  if (first) {
    const bool lost = state.ended;
    bool endedByUs = false;
    state.exitStatus = state.EndHost(timeoutMs, &endedByUs);
    state.end = endedByUs ? HostEnd::Ended : HostEnd::Exited;
    try {
      if (endedByUs) {
        state.SetWords(L"the feed host did not end within " + std::to_wstring(timeoutMs) +
                       L" ms of its input's end, and was ended");
      } else if (lost) {
        state.SetWords(state.WithErrorLine(L"the feed host ended by itself, with " +
                                           detail::Hex(static_cast<DWORD>(state.exitStatus)) +
                                           L", before Close"));
      } else if (state.exitStatus == 1) {
        state.SetWords(state.WithErrorLine(
            L"the feed host could not remove the camera (exit status 1); it released it anyway"));
      } else if (state.exitStatus != 0) {
        state.SetWords(state.WithErrorLine(L"the feed host ended with " +
                                           detail::Hex(static_cast<DWORD>(state.exitStatus)) +
                                           L" once its input ended"));
      }
    } catch (...) {
    }
  }
  return state.exitStatus;
}

HostEnd FeedCamera::HowItEnded() const {
  return state_ ? state_->end.load() : HostEnd::NeverStarted;
}

}  // namespace quillmere
