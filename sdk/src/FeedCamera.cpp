#include "quillmere/FeedCamera.h"

#include <string.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "FeedHostProcess.h"
#include "FeedInput.h"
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

}  // namespace

struct FeedCamera::State {
  FeedOptions options;
  UINT32 frameBytes = 0;
  FeedInput input = FeedInput::Shared;
  FeedHostProcess host;
  bool started = false;
  bool closed = false;
  int exitStatus = -1;

  // The feed host's lines, read on a thread of their own.
  HANDLE reader = nullptr;
  HANDLE lineCame = nullptr;  // READY, ERROR, or the end, before READY
  SRWLOCK lock = SRWLOCK_INIT;
  bool ready = false;
  bool failed = false;
  HRESULT failure = S_OK;
  std::string inputLine;
  std::wstring clsid;
  std::atomic<bool> ended{false};
  std::atomic<bool> streaming{false};

  std::atomic<UINT64> sent{0};
  std::atomic<UINT64> dropped{0};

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

  static DWORD WINAPI ReadLines(void* self);
  static DWORD WINAPI WriteFrames(void* self);
  void OnLine(const std::string& line);
  void OnEnded();
  HRESULT Launch(bool shared, DWORD readyTimeoutMs);
  HRESULT OpenSection();
  void StopWriter();
  int EndHost(DWORD timeoutMs);
  void Release();
  ~State() { Release(); }
};

DWORD WINAPI FeedCamera::State::ReadLines(void* self) {
  State& state = *static_cast<State*>(self);
  char buffer[512];
  std::string line;
  DWORD count = 0;
  while (ReadFile(state.host.output, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    for (DWORD i = 0; i < count; ++i) {
      if (buffer[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        state.OnLine(line);
        line.clear();
      } else if (line.size() < kMaxLine) {
        line += buffer[i];
      }
    }
  }
  state.OnEnded();
  return 0;
}

void FeedCamera::State::OnLine(const std::string& line) {
  AcquireSRWLockExclusive(&lock);
  const bool wasReady = ready;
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
  }
  ReleaseSRWLockExclusive(&lock);
  if (!wasReady) return;
  const bool now = line.compare(0, 10, "STREAMING ") == 0;
  if (!now && line != "IDLE") return;
  streaming = now;
  if (options.onStreaming) options.onStreaming(now);
}

void FeedCamera::State::OnEnded() {
  // Not streaming first, so that no one sees a feed host that has ended
  // still streaming.
  const bool wasStreaming = streaming.exchange(false);
  ended = true;
  SetEvent(lineCame);
  if (wasStreaming && options.onStreaming) options.onStreaming(false);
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
      written = WriteFile(state.host.input, state.pending.data() + done,
                          static_cast<DWORD>(state.pending.size() - done), &count, nullptr) != 0;
      done += count;
    }
    AcquireSRWLockExclusive(&state.lock);
    state.hasPending = false;
    ReleaseSRWLockExclusive(&state.lock);
    // The feed host has gone; its end is seen on its output.
    if (!written) break;
  }
  // Only this thread writes, so only it closes: a close from another thread
  // during a write could let the write land on a reused handle.
  CloseHandle(state.host.input);
  state.host.input = nullptr;
  return 0;
}

HRESULT FeedCamera::State::Launch(bool shared, DWORD readyTimeoutMs) {
  const std::wstring path =
      options.hostPath.empty() ? detail::HostBesideProgram() : options.hostPath;
  std::wstring commandLine = detail::QuoteArgument(path);
  if (shared) commandLine += L" --input shared";
  commandLine += L" " + detail::QuoteArgument(options.friendlyName) + L" " +
                 RuleOf(options.format)->name + L" " + std::to_wstring(options.width) + L"x" +
                 std::to_wstring(options.height);
  if (options.fps != kDefaultFps) commandLine += L"@" + std::to_wstring(options.fps);
  if (commandLine.size() > detail::kMaxCommandLine) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  ready = failed = false;
  ended = false;
  inputLine.clear();
  lineCame = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!lineCame) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT hr = detail::StartFeedHost(path, commandLine, &host);
  if (FAILED(hr)) return hr;
  reader = CreateThread(nullptr, 0, &State::ReadLines, this, 0, nullptr);
  if (!reader) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    EndHost(0);
    return hr;
  }
  if (WaitForSingleObject(lineCame, readyTimeoutMs) != WAIT_OBJECT_0) {
    EndHost(0);
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  if (failed) {
    EndHost(kEndTimeoutMs);
    return failure;
  }
  if (!ready) {
    // Ended with no line: a usage error here is a feed host that does not
    // know the shared input.
    const int status = EndHost(kEndTimeoutMs);
    return shared && status == 2 ? S_FALSE : HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
  }
  input = shared ? FeedInput::Shared : FeedInput::Pipe;
  if (shared) {
    hr = OpenSection();
  } else {
    pending.resize(frameBytes);
    writer = CreateThread(nullptr, 0, &State::WriteFrames, this, 0, nullptr);
    if (!writer) hr = HRESULT_FROM_WIN32(GetLastError());
  }
  if (FAILED(hr)) {
    EndHost(kEndTimeoutMs);
    return hr;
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

void FeedCamera::State::StopWriter() {
  if (!writer) return;
  AcquireSRWLockExclusive(&lock);
  stopping = true;
  ReleaseSRWLockExclusive(&lock);
  WakeAllConditionVariable(&changed);
  WaitForSingleObject(writer, INFINITE);
  CloseHandle(writer);
  writer = nullptr;
}

// Ends the feed host's input, waits for it to end (and ends it past the
// timeout), and closes everything of this run: its exit status, or -1 when
// it had to be ended.
int FeedCamera::State::EndHost(DWORD timeoutMs) {
  StopWriter();
  if (host.input) CloseHandle(host.input);
  host.input = nullptr;
  int status = -1;
  if (host.process) {
    if (WaitForSingleObject(host.process, timeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(host.process, 1);
      WaitForSingleObject(host.process, INFINITE);
    } else {
      DWORD code = 0;
      if (GetExitCodeProcess(host.process, &code)) status = static_cast<int>(code);
    }
  }
  // Its output has ended with it.
  if (reader) {
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
    reader = nullptr;
  }
  Release();
  return status;
}

void FeedCamera::State::Release() {
  if (view) UnmapViewOfFile(view);
  view = nullptr;
  for (HANDLE* handle : {&section, &newFrame, &lineCame, &host.output, &host.process}) {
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
  }
  return *this;
}

FeedCamera::~FeedCamera() {
  Close();
}

HRESULT FeedCamera::Start(const FeedOptions& options, DWORD readyTimeoutMs) {
  if (state_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  if (!ValidOptions(options)) return E_INVALIDARG;
  std::unique_ptr<State> state(new (std::nothrow) State);
  if (!state) return E_OUTOFMEMORY;
  state->options = options;
  const FormatRule* rule = RuleOf(options.format);
  state->frameBytes = options.width * options.height * rule->numerator / rule->denominator;
  const bool shared = options.input == FeedInput::Shared;
  HRESULT hr = state->Launch(shared, readyTimeoutMs);
  // A feed host from before the shared input: the pipe serves as well.
  if (hr == S_FALSE) hr = state->Launch(false, readyTimeoutMs);
  if (FAILED(hr)) return hr;
  state->started = true;
  state_ = std::move(state);
  return S_OK;
}

bool FeedCamera::Send(const void* frame, size_t bytes) {
  if (!state_ || !frame || bytes != state_->frameBytes) return false;
  State& state = *state_;
  if (state.closed || state.ended) return false;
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

bool FeedCamera::Streaming() const {
  return state_ && state_->streaming;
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
  return state_ && !state_->closed && !state_->ended;
}

int FeedCamera::Close(DWORD timeoutMs) {
  if (!state_) return -1;
  State& state = *state_;
  if (!state.closed) {
    state.closed = true;
    state.exitStatus = state.EndHost(timeoutMs);
  }
  return state.exitStatus;
}

}  // namespace quillmere
