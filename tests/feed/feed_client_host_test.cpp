// The C++ client against feed hosts that fail, misbehave, or have their
// pipes held by other processes: a scripted stand-in feed host
// (scripted_feed_host.cpp), the real feed host beside no camera service,
// and bystanders that inherit every handle. What the client then returns,
// says in LastError(), and how long Close takes.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "FeedErrorWords.h"
#include "FeedFixture.h"
#include "FramePacing.h"
#include "quillmere/FeedCamera.h"

namespace {

using quillmere::FeedCamera;
using quillmere::FeedInput;
using quillmere::FeedOptions;
using quillmere::HostEnd;
using quillmere::PixelFormat;
using quillmere::StreamFormat;

constexpr wchar_t kScripted[] = L"scripted_feed_host.exe";
constexpr char kReady[] = "out READY {B1D7F4C2-3E0A-4C5B-9A6D-7F8E9A0B1C2D}";

std::wstring ScriptedHost() {
  return TestFolder() + kScripted;
}

FeedOptions ScriptedOptions(UINT32 width = 64, UINT32 height = 48,
                            FeedInput input = FeedInput::Pipe) {
  FeedOptions options;
  options.friendlyName = L"Scripted";
  options.width = width;
  options.height = height;
  options.hostPath = ScriptedHost();
  options.input = input;
  return options;
}

// The script the scripted feed host follows, for the life of the object.
class Script {
 public:
  explicit Script(const std::string& steps) {
    SetEnvironmentVariableW(L"QUILLMERE_TEST_SCRIPT",
                            std::wstring(steps.begin(), steps.end()).c_str());
  }
  ~Script() { SetEnvironmentVariableW(L"QUILLMERE_TEST_SCRIPT", nullptr); }
};

// Waits, within a bound, for a condition another thread brings about.
template <typename Condition>
bool Within(DWORD timeoutMs, Condition condition) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
  return true;
}

// A process that holds the feed host's pipes after it has ended: the feed
// host starts a child with every handle inherited, which lives 8 s.
TEST(ClientHostTest, CloseDoesNotWaitForAnotherHolderOfTheHostsPipes) {
  Script script(std::string(kReady) + "|linger 8000|hold");
  FeedCamera camera;
  ASSERT_EQ(camera.Start(ScriptedOptions()), S_OK) << camera.LastError().c_str();
  const ULONGLONG began = GetTickCount64();
  EXPECT_EQ(camera.Close(), 0);
  EXPECT_LT(GetTickCount64() - began, 3000u);
  EXPECT_EQ(camera.HowItEnded(), HostEnd::Exited);
}

TEST(ClientHostTest, HostRunningEndsWithTheHostsProcessWhoeverHoldsItsPipes) {
  Script script(std::string(kReady) + "|linger 8000|sleep 200");
  FeedCamera camera;
  ASSERT_EQ(camera.Start(ScriptedOptions()), S_OK) << camera.LastError().c_str();
  const HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, camera.ProcessId());
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(WaitForSingleObject(host, 10000), WAIT_OBJECT_0);
  CloseHandle(host);
  EXPECT_TRUE(Within(1000, [&] { return !camera.HostRunning(); }))
      << "still running after its process ended";
  const std::vector<BYTE> frame(camera.FrameBytes());
  EXPECT_FALSE(camera.Send(frame.data(), frame.size()));
  EXPECT_EQ(camera.Close(), 0);
  EXPECT_EQ(camera.LastError(), L"the feed host ended by itself, with 0x00000000, before Close");
}

// The writing thread stuck in a frame that a feed host which reads nothing
// will never take: Close still keeps to its timeout, and says it ended it.
TEST(ClientHostTest, CloseKeepsItsTimeoutWhileAFrameIsBeingWritten) {
  Script script(std::string(kReady) + "|sleep 60000");
  FeedCamera camera;
  ASSERT_EQ(camera.Start(ScriptedOptions(1280, 720)), S_OK) << camera.LastError().c_str();
  const DWORD host = camera.ProcessId();
  // More than a pipe's buffer: the write blocks.
  const std::vector<BYTE> frame(camera.FrameBytes(), 0x40);
  ASSERT_TRUE(camera.Send(frame.data(), frame.size()));
  Sleep(200);
  std::atomic<bool> closed{false};
  int status = 0;
  std::thread closing([&] {
    status = camera.Close(1000);
    closed = true;
  });
  const bool inTime = Within(4000, [&] { return closed.load(); });
  if (!inTime) {
    // Let Close go, so that the case fails rather than hangs.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, host);
    if (process) TerminateProcess(process, 9);
    if (process) CloseHandle(process);
  }
  closing.join();
  ASSERT_TRUE(inTime) << "Close(1000) waited on the writing thread";
  EXPECT_EQ(status, -1);
  EXPECT_EQ(camera.HowItEnded(), HostEnd::Ended);
  EXPECT_EQ(camera.LastError(),
            L"the feed host did not end within 1000 ms of its input's end, and was ended");
}

struct InputCase {
  const char* name;
  FeedInput input;
};
void PrintTo(const InputCase& input, std::ostream* out) {
  *out << input.name;
}
const InputCase kInputs[] = {{"shared", FeedInput::Shared}, {"pipe", FeedInput::Pipe}};

class ClientBystanderTest : public FeedTest, public ::testing::WithParamInterface<InputCase> {};

// Another thread of the app starting children with every handle inherited
// while Start runs, as apps do: a child started while the feed host's ends
// are inheritable holds them for its 8 s. Close must not wait for it.
TEST_P(ClientBystanderTest, CloseIsQuickWhileOtherThreadsStartChildrenInheritingEverything) {
  std::wstring child = L"\"" + ScriptedHost() + L"\" --script \"sleep 8000\"";
  std::vector<HANDLE> children;
  for (int cycle = 0; cycle < 5; ++cycle) {
    std::atomic<bool> starting{true};
    std::thread bystanders([&] {
      while (starting) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        std::wstring commandLine = child;
        if (!CreateProcessW(ScriptedHost().c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                            nullptr, nullptr, &startup, &process)) {
          break;
        }
        CloseHandle(process.hThread);
        children.push_back(process.hProcess);
      }
    });
    FeedOptions options;
    options.friendlyName = L"Bystanders";
    options.width = 64;
    options.height = 48;
    options.hostPath = FeedHostPath();
    options.input = GetParam().input;
    FeedCamera camera;
    const HRESULT started = camera.Start(options);
    starting = false;
    bystanders.join();
    ASSERT_EQ(started, S_OK) << camera.LastError().c_str();
    const ULONGLONG began = GetTickCount64();
    EXPECT_EQ(camera.Close(), 0) << "cycle " << cycle;
    EXPECT_LT(GetTickCount64() - began, 3000u) << "cycle " << cycle;
  }
  EXPECT_FALSE(children.empty()) << "no bystander was started";
  for (const HANDLE process : children) {
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClientBystanderTest, ::testing::ValuesIn(kInputs), CaseName());

// Close on one thread while another sends 1280x720 frames as fast as it
// can: each Send either takes its frame whole or refuses it, and none
// touches the section or the frame's buffer once Close has let them go.
TEST_P(ClientBystanderTest, SendOnOneThreadAndCloseOnAnotherAreSafe) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    FeedOptions options;
    options.friendlyName = L"Two threads";
    options.width = 1280;
    options.height = 720;
    options.hostPath = FeedHostPath();
    options.input = GetParam().input;
    FeedCamera camera;
    ASSERT_EQ(camera.Start(options), S_OK) << camera.LastError().c_str();
    const std::vector<BYTE> frame(camera.FrameBytes(), 0x80);
    std::atomic<bool> sending{true};
    std::atomic<UINT64> refusedAfterClose{0}, takenAfterClose{0};
    std::atomic<bool> closed{false};
    std::thread sender([&] {
      while (sending) {
        const bool wasClosed = closed;
        const bool taken = camera.Send(frame.data(), frame.size());
        if (wasClosed) ++(taken ? takenAfterClose : refusedAfterClose);
      }
    });
    Sleep(20 + 10 * cycle);
    EXPECT_EQ(camera.Close(), 0) << "cycle " << cycle;
    closed = true;
    EXPECT_TRUE(Within(5000, [&] { return refusedAfterClose > 0; })) << "cycle " << cycle;
    sending = false;
    sender.join();
    EXPECT_EQ(takenAfterClose, 0u) << "cycle " << cycle;
  }
}

// A Send held inside its copy: the caller's frame lies in pages that are
// not yet committed, and the first touch of them waits, in this handler,
// until Close has returned (or 2 s have passed: a Close that waits for the
// copy cannot return first). A Close that let the section go under the copy
// makes the copy's next write fault in memory that is no longer there.
struct HeldCopy {
  BYTE* frame = nullptr;
  size_t bytes = 0;
  DWORD thread = 0;
  HANDLE inCopy = nullptr;
  HANDLE closeReturned = nullptr;
  std::atomic<bool> faultedElsewhere{false};
  quillmere::FeedCamera* camera = nullptr;
  bool sent = false;
};
HeldCopy held;

LONG CALLBACK HoldTheCopy(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || GetCurrentThreadId() != held.thread) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const BYTE* address = reinterpret_cast<const BYTE*>(record.ExceptionInformation[1]);
  if (address >= held.frame && address < held.frame + held.bytes) {
    SetEvent(held.inCopy);
    WaitForSingleObject(held.closeReturned, 2000);
    VirtualAlloc(held.frame, held.bytes, MEM_COMMIT, PAGE_READWRITE);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  held.faultedElsewhere = true;
  SetEvent(held.inCopy);
  ExitThread(1);
}

DWORD WINAPI SendHeldFrame(void*) {
  held.sent = held.camera->Send(held.frame, held.bytes);
  return 0;
}

TEST_F(FeedTest, CloseWaitsForASendInsideItsCopy) {
  FeedOptions options;
  options.friendlyName = L"Held copy";
  options.width = 64;
  options.height = 48;
  options.hostPath = FeedHostPath();
  FeedCamera camera;
  ASSERT_EQ(camera.Start(options), S_OK) << camera.LastError().c_str();
  held.bytes = camera.FrameBytes();
  held.frame = static_cast<BYTE*>(VirtualAlloc(nullptr, held.bytes, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(held.frame, nullptr);
  held.inCopy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  held.closeReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  held.camera = &camera;
  void* handler = AddVectoredExceptionHandler(1, HoldTheCopy);
  ASSERT_NE(handler, nullptr);
  const HANDLE sender =
      CreateThread(nullptr, 0, SendHeldFrame, nullptr, CREATE_SUSPENDED, &held.thread);
  ASSERT_NE(sender, nullptr);
  ResumeThread(sender);
  ASSERT_EQ(WaitForSingleObject(held.inCopy, 10000), WAIT_OBJECT_0) << "Send never copied";
  EXPECT_EQ(camera.Close(), 0);
  SetEvent(held.closeReturned);
  EXPECT_EQ(WaitForSingleObject(sender, 10000), WAIT_OBJECT_0);
  RemoveVectoredExceptionHandler(handler);
  EXPECT_FALSE(held.faultedElsewhere) << "the copy went on into a section Close had unmapped";
  EXPECT_TRUE(held.sent);
  CloseHandle(sender);
  CloseHandle(held.inCopy);
  CloseHandle(held.closeReturned);
  VirtualFree(held.frame, 0, MEM_RELEASE);
}

// The feed host's two ways of saying that this Windows has no camera API,
// and the loader's, with its standard error's line after them.
struct NotSupportedCase {
  const char* name;
  const char* script;
  const wchar_t* how;  // the words in brackets after the host's name
};
void PrintTo(const NotSupportedCase& row, std::ostream* out) {
  *out << row.name;
}

constexpr char kWindows11Line[] =
    "QuillmereFeed: virtual cameras need Windows 11, build 22000 or later";

const NotSupportedCase kNotSupported[] = {
    {"error_line_without_the_export",
     "out ERROR 0xC0000139|err QuillmereFeed: virtual cameras need Windows 11, build 22000 or "
     "later|exit 1",
     L"reported ERROR 0xC0000139 STATUS_ENTRYPOINT_NOT_FOUND)"},
    {"error_line_without_the_dll",
     "out ERROR 0xC0000135|err QuillmereFeed: virtual cameras need Windows 11, build 22000 or "
     "later|exit 1",
     L"reported ERROR 0xC0000135 STATUS_DLL_NOT_FOUND)"},
    {"loader_without_the_export", "exit 0xC0000139",
     L"ended with 0xC0000139 STATUS_ENTRYPOINT_NOT_FOUND before any line)"},
    {"loader_without_the_dll", "exit 0xC0000135",
     L"ended with 0xC0000135 STATUS_DLL_NOT_FOUND before any line)"},
};

constexpr wchar_t kUnderWine[] =
    L"; under Wine this means mfsensorgroup.dll was not found beside scripted_feed_host.exe "
    L"(Wine 8 has none of its own); the tests put the stand-in camera service's "
    L"mfsensorgroup.dll there, as in build/mingw/tests/feed/feedhost/";

class ClientNotSupportedTest : public ::testing::TestWithParam<NotSupportedCase> {};

TEST_P(ClientNotSupportedTest, IsNotSupportedInThePackagesWords) {
  const NotSupportedCase& row = GetParam();
  Script script(row.script);
  FeedCamera camera;
  EXPECT_EQ(camera.Start(ScriptedOptions()), quillmere::kCameraNotSupported);
  std::wstring expected =
      std::wstring(
          L"virtual cameras are not supported here: the camera API needs Windows 11 "
          L"build 22000 or later (scripted_feed_host.exe ") +
      row.how + kUnderWine;
  if (std::string(row.script).find("err ") != std::string::npos) {
    const std::string line = kWindows11Line;
    expected += L"; its standard error ended: " + std::wstring(line.begin(), line.end());
  }
  EXPECT_EQ(camera.LastError(), expected);
  EXPECT_EQ(camera.ProcessId(), 0u);
  EXPECT_EQ(camera.HowItEnded(), HostEnd::NeverStarted);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientNotSupportedTest, ::testing::ValuesIn(kNotSupported),
                         CaseName());

// The words without Wine, as a user's Windows 10 gives them: the decision
// Wine cannot show.
TEST(ClientWordsTest, NotSupportedOnWindowsNamesWindows11AndNoWine) {
  EXPECT_EQ(quillmere::detail::NotSupportedWords(
                0xC0000139, false, L"C:\\Program Files\\App\\QuillmereFeed.exe", false),
            L"virtual cameras are not supported here: the camera API needs Windows 11 build 22000 "
            L"or later (QuillmereFeed.exe ended with 0xC0000139 STATUS_ENTRYPOINT_NOT_FOUND "
            L"before any line)");
  EXPECT_TRUE(quillmere::detail::RunningUnderWine()) << "these tests run under Wine";
  for (const DWORD status : {0xC0000139u, 0xC0000135u}) {
    EXPECT_TRUE(quillmere::detail::MeansCameraApiMissing(status)) << status;
  }
  for (const DWORD status : {0u, 1u, 0xC0000005u, 0x80070032u, 0xC000013Au}) {
    EXPECT_FALSE(quillmere::detail::MeansCameraApiMissing(status)) << status;
  }
}

// The troubleshooting table's rows are the client's words, as they are the
// packages'.
TEST(ClientWordsTest, TheTroubleshootingRowsAreTheClientsWords) {
  FILE* file = fopen(QUILLMERE_WINDOWS_GUIDE, "rb");
  ASSERT_NE(file, nullptr) << QUILLMERE_WINDOWS_GUIDE;
  std::string guide;
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, file)) > 0;)
    guide.append(buffer, count);
  fclose(file);
  const std::regex row(R"(\| `ERROR 0x([0-9A-F]{8})` \| [^|]* \| `(\w+)`: ([^|]*?) \|\r?\n)");
  int rows = 0;
  for (auto match = std::sregex_iterator(guide.begin(), guide.end(), row);
       match != std::sregex_iterator(); ++match, ++rows) {
    const std::string status = (*match)[1], symbol = (*match)[2], meaning = (*match)[3];
    const std::string expected =
        "the feed host reported ERROR 0x" + status + " (" + symbol + "): " + meaning;
    const std::wstring words = quillmere::detail::ReportedWords(
        static_cast<HRESULT>(strtoul(status.c_str(), nullptr, 16)));
    EXPECT_EQ(std::string(words.begin(), words.end()), expected);
  }
  EXPECT_GE(rows, 5) << "the guide's table was not found";
}

// The real feed host with no stand-in camera service beside it, as a user
// under Wine first meets it: Wine 8 has no mfsensorgroup.dll.
TEST(ClientHostTest, TheFeedHostWithoutTheCameraServiceIsNotSupported) {
  FeedOptions options = ScriptedOptions();
  options.hostPath = TestFolder() + L"feedalone\\QuillmereFeed.exe";
  FeedCamera camera;
  EXPECT_EQ(camera.Start(options), quillmere::kCameraNotSupported);
  const std::wstring words = camera.LastError();
  EXPECT_EQ(words.find(L"virtual cameras are not supported here: the camera API needs Windows 11 "
                       L"build 22000 or later (QuillmereFeed.exe "),
            0u)
      << words.c_str();
  EXPECT_NE(words.find(L"; under Wine this means mfsensorgroup.dll was not found beside "
                       L"QuillmereFeed.exe"),
            std::wstring::npos)
      << words.c_str();
}

TEST(ClientHostTest, AnErrorLineIsGivenInTheTroubleshootingWordsWithTheHostsLastWord) {
  Script script("out ERROR 0x800700E7|err starting|err QuillmereFeed: every slot is taken|exit 1");
  FeedCamera camera;
  EXPECT_EQ(camera.Start(ScriptedOptions()), HRESULT_FROM_WIN32(ERROR_PIPE_BUSY));
  EXPECT_EQ(camera.LastError(),
            L"the feed host reported ERROR 0x800700E7 (ERROR_PIPE_BUSY): all eight feed slots are "
            L"taken: another feed must end first; its standard error ended: QuillmereFeed: every "
            L"slot is taken");
}

TEST(ClientHostTest, AStatusOutsideTheTableSendsTheReaderToIt) {
  Script script("out ERROR 0x8BADF00D|exit 1");
  FeedCamera camera;
  EXPECT_EQ(camera.Start(ScriptedOptions()), static_cast<HRESULT>(0x8BADF00D));
  EXPECT_EQ(camera.LastError(),
            L"the feed host reported ERROR 0x8BADF00D: see the troubleshooting table in "
            L"docs/windows.md");
}

// Two megabytes on standard error before it ends: a client that did not
// take them as they came would leave the feed host blocked on a full pipe,
// and see no end before its timeout.
TEST(ClientHostTest, AHostWritingMuchToStandardErrorIsNeverBlockedAndItsLastLineKept) {
  Script script("errs 20000|err the last word|exit 7");
  FeedCamera camera;
  EXPECT_EQ(camera.Start(ScriptedOptions(), 20000), HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(camera.LastError(), L"the feed host " + ScriptedHost() +
                                    L" ended with 0x00000007 before its status line; its "
                                    L"standard error ended: the last word");
}

TEST(ClientHostTest, ControlCharactersOnStandardErrorAreNotPassedOn) {
  Script script("err \x1b[31mred\x07|exit 7");
  FeedCamera camera;
  EXPECT_EQ(camera.Start(ScriptedOptions()), HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
  const std::wstring words = camera.LastError();
  EXPECT_NE(words.find(L"; its standard error ended: ?[31mred?"), std::wstring::npos)
      << words.c_str();
}

TEST(ClientHostTest, NoLineInTimeIsSaidSo) {
  Script script("sleep 60000");
  FeedCamera camera;
  EXPECT_EQ(camera.Start(ScriptedOptions(), 500), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  EXPECT_EQ(camera.LastError(), L"no status line from the feed host " + ScriptedHost() +
                                    L" within 500 ms; it was ended");
}

TEST(ClientHostTest, CloseTellsNeverStartedFromExited) {
  FeedCamera never;
  EXPECT_EQ(never.Close(), -1);
  EXPECT_EQ(never.HowItEnded(), HostEnd::NeverStarted);
  Script script(std::string(kReady) + "|hold|exit 0");
  FeedCamera camera;
  ASSERT_EQ(camera.Start(ScriptedOptions()), S_OK) << camera.LastError().c_str();
  EXPECT_EQ(camera.HowItEnded(), HostEnd::Running);
  EXPECT_EQ(camera.Close(), 0);
  EXPECT_EQ(camera.HowItEnded(), HostEnd::Exited);
  EXPECT_EQ(camera.LastError(), L"");
}

// The STREAMING line's format, as the callback can read it, and lines that
// are not one.
struct StreamingCase {
  const char* name;
  const char* line;
  bool streams;
  StreamFormat format;
};
void PrintTo(const StreamingCase& row, std::ostream* out) {
  *out << row.name;
}
const StreamingCase kStreaming[] = {
    {"nv12_at_60", "STREAMING 640x480@60 NV12", true, {640, 480, 60, L"NV12"}},
    {"portrait_yuy2", "STREAMING 1080x1920@30 YUY2", true, {1080, 1920, 30, L"YUY2"}},
    {"no_rate_is_30", "STREAMING 1280x720 NV12", true, {1280, 720, 30, L"NV12"}},
    {"zero_width", "STREAMING 0x480@30 NV12", false, {}},
    {"rate_past_120", "STREAMING 640x480@121 NV12", false, {}},
    {"side_past_7680", "STREAMING 7681x480@30 NV12", false, {}},
    {"subtype_of_another_kind", "STREAMING 640x480@30 nv12", false, {}},
    {"no_subtype", "STREAMING 640x480@30", false, {}},
};

class ClientStreamingTest : public ::testing::TestWithParam<StreamingCase> {};

TEST_P(ClientStreamingTest, TheFormatIsTheLinesOrThereIsNone) {
  const StreamingCase& row = GetParam();
  Script script(std::string(kReady) + "|out " + row.line + "|out IDLE|hold");
  FeedCamera camera;
  std::mutex mutex;
  std::vector<std::pair<bool, StreamFormat>> calls;
  FeedOptions options = ScriptedOptions();
  options.onStreaming = [&](bool streaming) {
    StreamFormat format;
    const bool now = camera.Streaming(&format);
    std::lock_guard<std::mutex> hold(mutex);
    calls.emplace_back(streaming && now, format);
  };
  ASSERT_EQ(camera.Start(options), S_OK) << camera.LastError().c_str();
  const size_t expected = row.streams ? 2 : 1;
  EXPECT_TRUE(Within(10000, [&] {
    std::lock_guard<std::mutex> hold(mutex);
    return calls.size() >= expected;
  }));
  EXPECT_EQ(camera.Close(), 0);
  ASSERT_EQ(calls.size(), expected);
  if (row.streams) {
    EXPECT_TRUE(calls[0].first);
    EXPECT_EQ(calls[0].second.width, row.format.width);
    EXPECT_EQ(calls[0].second.height, row.format.height);
    EXPECT_EQ(calls[0].second.fps, row.format.fps);
    EXPECT_EQ(calls[0].second.subtype, row.format.subtype);
  }
  EXPECT_FALSE(calls.back().first) << "IDLE";
  EXPECT_FALSE(camera.Streaming());
}

INSTANTIATE_TEST_SUITE_P(Table, ClientStreamingTest, ::testing::ValuesIn(kStreaming), CaseName());

TEST(ClientHostTest, AnExceptionFromTheCallbackIsCaughtAndNamed) {
  Script script(std::string(kReady) + "|out STREAMING 640x480@30 NV12|out IDLE|hold");
  FeedCamera camera;
  std::atomic<int> calls{0};
  FeedOptions options = ScriptedOptions();
  options.onStreaming = [&](bool) {
    ++calls;
    throw std::runtime_error("the app's own fault");
  };
  ASSERT_EQ(camera.Start(options), S_OK) << camera.LastError().c_str();
  EXPECT_TRUE(Within(10000, [&] { return calls == 2; })) << "the reader died at the first";
  EXPECT_EQ(camera.LastError(), L"onStreaming(false) threw: the app's own fault");
  EXPECT_EQ(camera.Close(), 0);
}

// A feed host whose shared input the test made itself, with a fourth
// buffer past the three as a guard, which then writes an index past the
// buffers into the exchange word.
TEST(ClientHostTest, AnExchangeIndexPastTheBuffersIsRefused) {
  constexpr UINT32 kWidth = 64, kHeight = 48, kBytes = kWidth * kHeight * 4;
  const std::wstring name =
      std::wstring(feed::kInputNamePrefix) + L"test-" + std::to_wstring(GetCurrentProcessId());
  const UINT32 stride = feed::InputBufferStride(kBytes);
  const ULONGLONG size = feed::InputSectionBytes(kBytes, feed::kBufferCount) + stride;
  const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(size), name.c_str());
  ASSERT_NE(section, nullptr);
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const HANDLE event =
      CreateEventW(nullptr, FALSE, FALSE, (name + feed::kInputEventSuffix).c_str());
  ASSERT_NE(event, nullptr);
  auto* header = reinterpret_cast<feed::InputHeader*>(view);
  header->magic = feed::kInputMagic;
  header->version = feed::kInputVersion;
  header->frameBytes = kBytes;
  header->bufferCount = feed::kBufferCount;
  header->headerBytes = feed::kInputHeaderBytes;
  header->bufferStride = stride;
  header->exchange = feed::kFirstExchangeWord;
  const std::string narrow(name.begin(), name.end());
  Script script("out INPUT " + narrow + " 3 " + std::to_string(kBytes) + "|" + kReady + "|hold");
  FeedCamera camera;
  ASSERT_EQ(camera.Start(ScriptedOptions(kWidth, kHeight, FeedInput::Shared)), S_OK)
      << camera.LastError().c_str();
  // The feed host's word: buffer 3, fresh.
  InterlockedExchange(&header->exchange, 3 | feed::kFresh);
  const std::vector<BYTE> first(kBytes, 0x11), second(kBytes, 0x22);
  EXPECT_TRUE(camera.Send(first.data(), first.size()));
  EXPECT_TRUE(camera.Send(second.data(), second.size()));
  const BYTE* guard = view + feed::kInputHeaderBytes + 3 * static_cast<size_t>(stride);
  EXPECT_EQ(std::vector<BYTE>(guard, guard + stride), std::vector<BYTE>(stride, 0))
      << "the client wrote past the three buffers";
  LONG published = 0;
  EXPECT_TRUE(feed::PeekBuffer(&header->exchange, &published));
  EXPECT_LT(published, feed::kBufferCount);
  EXPECT_EQ(camera.Close(), 0);
  UnmapViewOfFile(view);
  CloseHandle(section);
  CloseHandle(event);
}

// SleepUntilNextFrame's schedule: a fixed one, a late call not shifting
// the rest, a call more than a frame late skipping on.
struct PacingCase {
  const char* name;
  std::vector<LONGLONG> nows;   // the clock at each call
  std::vector<LONGLONG> waits;  // what each call waits
};
void PrintTo(const PacingCase& row, std::ostream* out) {
  *out << row.name;
}
const PacingCase kPacing[] = {
    {"on_time", {1000, 1100, 1200, 1300}, {100, 100, 100, 100}},
    {"each_call_takes_time", {1000, 1130, 1240, 1390}, {100, 70, 60, 10}},
    {"a_late_call_keeps_the_schedule", {1000, 1250, 1260}, {100, 0, 40}},
    {"more_than_a_frame_late_skips_on", {1000, 1450, 1480}, {100, 0, 20}},
};

class PacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacingTest, WaitsKeepTheSchedule) {
  LONGLONG next = 0;
  std::vector<LONGLONG> waits;
  for (const LONGLONG now : GetParam().nows) {
    waits.push_back(quillmere::detail::WaitForNextFrame(now, 100, &next));
  }
  EXPECT_EQ(waits, GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(Table, PacingTest, ::testing::ValuesIn(kPacing), CaseName());

// At 60 a second, 30 frames take half a second, whatever Sleep's rounding.
TEST(ClientHostTest, SleepUntilNextFrameKeepsTheFeedsRate) {
  Script script(std::string(kReady) + "|hold");
  FeedCamera camera;
  FeedOptions options = ScriptedOptions();
  options.fps = 60;
  camera.SleepUntilNextFrame();  // before Start: at once
  ASSERT_EQ(camera.Start(options), S_OK) << camera.LastError().c_str();
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  for (int i = 0; i < 30; ++i) camera.SleepUntilNextFrame();
  QueryPerformanceCounter(&after);
  const double seconds = static_cast<double>(after.QuadPart - before.QuadPart) /
                         static_cast<double>(frequency.QuadPart);
  EXPECT_GE(seconds, 0.49);
  EXPECT_LT(seconds, 2.0);
  EXPECT_EQ(camera.Close(), 0);
}

}  // namespace
