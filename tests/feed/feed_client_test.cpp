// The C++ client, FeedCamera, against the real feed host and a consumer of
// its slot: through either input, the colours it sends, its drops, the
// streaming callback, a feed host that is killed, and what it refuses.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>

#include <mutex>
#include <string>

#include "FeedFixture.h"
#include "quillmere/FeedCamera.h"

namespace {

using quillmere::FeedCamera;
using quillmere::FeedInput;
using quillmere::FeedOptions;
using quillmere::PixelFormat;

// The rate and the streaming callback keep the defaults of FeedOptions; a test that needs others
// sets them on the result. The name "Client" is also what ClientRateTest looks for on the host's
// command line.
FeedOptions Options(PixelFormat format, UINT32 width, UINT32 height, FeedInput input) {
  FeedOptions options;
  options.friendlyName = L"Client";
  options.width = width;
  options.height = height;
  options.format = format;
  options.hostPath = FeedHostPath();
  options.input = input;
  return options;
}

// Call it only once Start has succeeded: a camera that never started has an empty Clsid, and the
// result of the parse is not checked here.
CLSID SlotOf(const FeedCamera& camera) {
  CLSID slot = {};
  CLSIDFromString(camera.Clsid(), &slot);
  return slot;
}

// Streaming callbacks, as they came.
class Calls {
 public:
  // Every call is kept, repeats included, so a notification that came twice shows up as an extra
  // element when a test compares the whole list.
  void operator()(bool streaming) {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back(streaming);
  }
  // Waits until `count` calls came; returns them.
  std::vector<bool> Wait(size_t count, DWORD timeoutMs = 10000) {
    // Running out of time is no error here: the list comes back as it stands, shorter than
    // `count`, and the caller's comparison then fails and prints what did come.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
      {
        // The lock covers the look and the copy, and is released before the sleep; held through
        // it, it would keep the callback from adding the very call awaited.
        std::lock_guard<std::mutex> hold(mutex_);
        if (seen_.size() >= count || GetTickCount64() >= deadline) return seen_;
      }
      Sleep(10);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<bool> seen_;
};

struct InputCase {
  const char* name;
  FeedInput input;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const InputCase& input, std::ostream* out) {
  *out << input.name;
}
// The order matters to ClientRateTest, which launches once for each entry and expects the shared
// launch on the log's first line and the pipe launch after it.
const InputCase kInputs[] = {{"shared", FeedInput::Shared}, {"pipe", FeedInput::Pipe}};

class ClientTest : public FeedTest, public ::testing::WithParamInterface<InputCase> {
 protected:
  // Starts the camera and a consumer of its slot, streaming 640x480 NV12.
  void StartBoth(PixelFormat format, UINT32 width, UINT32 height, UINT32 fps = 30) {
    // The ASSERT macros below return from this method alone, so a test has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE or it would run on with a half-made setup.
    FeedOptions options = Options(format, width, height, GetParam().input);
    options.fps = fps;
    options.onStreaming = [this](bool streaming) { calls_(streaming); };
    ASSERT_EQ(camera_.Start(options), S_OK);
    // The consumer can only be made now, since the slot's CLSID is known once Start has returned.
    consumer_ = std::make_unique<SlotConsumer>(module_, SlotOf(camera_));
    ASSERT_EQ(consumer_->Status(), S_OK);
    ASSERT_TRUE(consumer_->Start(MFVideoFormat_NV12, 640, 480));
    // Each test thus begins with exactly one recorded call, `true`; later waits count on from
    // there, with 2 for the first change.
    ASSERT_EQ(calls_.Wait(1), std::vector<bool>{true});
  }
  void TearDown() override {
    // The consumer lets go of the slot before its camera closes, and both are gone before the base
    // class cleans up. This also runs after a failed StartBoth or a test that closed the camera
    // itself: reset accepts an empty pointer and Close may be repeated.
    consumer_.reset();
    camera_.Close();
    FeedTest::TearDown();
  }
  // Sends the frame until the consumer shows the colour.
  ::testing::AssertionResult SendUntil(const std::vector<BYTE>& frame, const Yuv& colour) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    Picture picture;
    while (GetTickCount64() < deadline) {
      // The result is ignored on purpose: a dropped frame costs nothing, as the next round sends
      // the same one again.
      camera_.Send(frame.data(), frame.size());
      ::testing::AssertionResult next = consumer_->Next(&picture);
      // A consumer that fails ends the wait at once with its own message, rather than being
      // reported as a colour that never came.
      if (!next) return next;
      // (320, 240) is the centre of the 640x480 picture, away from any borders that a frame of
      // another shape would leave.
      if (IsNear(picture.At(320, 240), colour)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the colour never came";
  }

  // Declared before camera_ and so destroyed after it: the callback given to the camera writes
  // into this object.
  Calls calls_;
  FeedCamera camera_;
  std::unique_ptr<SlotConsumer> consumer_;
};

TEST_P(ClientTest, FramesArriveInTheirColoursAndCloseEndsTheHost) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(PixelFormat::Bgra, 320, 240));
  EXPECT_TRUE(camera_.Streaming());
  EXPECT_TRUE(camera_.HostRunning());
  // Four bytes a pixel: 320 * 240 * 4 = 307200.
  EXPECT_EQ(camera_.FrameBytes(), 320u * 240 * 4);
  const struct {
    BYTE r, g, b;
    Yuv expected;
  } colours[] = {{255, 0, 0, kRed}, {0, 255, 0, kGreen}, {0, 0, 255, kBlue}};
  for (const auto& colour : colours) {
    ASSERT_TRUE(
        SendUntil(SolidFrame(L"bgra", 320, 240, colour.r, colour.g, colour.b), colour.expected));
  }
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
  // A colour can show only after a frame of it was taken, so three colours mean at least three
  // frames; the retries in SendUntil make the exact number unknown.
  EXPECT_GE(camera_.FramesSent(), 3u);
  // Close returns the exit code of the feed host, here 0 for an orderly end; the test that kills
  // the host gets its 9 back the same way.
  EXPECT_EQ(camera_.Close(), 0);
  EXPECT_EQ(camera_.Close(), 0) << "a second Close says the same";
  EXPECT_FALSE(camera_.HostRunning());
  EXPECT_FALSE(camera_.Send(SolidFrame(L"bgra", 320, 240, 0, 0, 0).data(), camera_.FrameBytes()));
}

TEST_P(ClientTest, AFrameOfAnotherSizeIsRefusedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(PixelFormat::Rgb24, 64, 48));
  const std::vector<BYTE> green = SolidFrame(L"rgb24", 64, 48, 0, 255, 0);
  ASSERT_TRUE(SendUntil(green, kGreen));
  const UINT64 sent = camera_.FramesSent(), dropped = camera_.FramesDropped();
  std::vector<BYTE> red = SolidFrame(L"rgb24", 64, 48, 255, 0, 0);
  // A right frame is 64 * 48 * 3 = 9216 bytes. With one added, the calls below try 9217 bytes,
  // then 9215, then the right 9216 with a null pointer, and last a good pointer with a size of 0.
  red.push_back(0);
  EXPECT_FALSE(camera_.Send(red.data(), red.size()));
  EXPECT_FALSE(camera_.Send(red.data(), red.size() - 2));
  EXPECT_FALSE(camera_.Send(nullptr, red.size() - 1));
  EXPECT_FALSE(camera_.Send(red.data(), 0));
  // A refused frame counts neither as sent nor as dropped; drops are for frames of the right size
  // that the host could not take.
  EXPECT_EQ(camera_.FramesSent(), sent);
  EXPECT_EQ(camera_.FramesDropped(), dropped);
  Picture picture;
  // Red differs from the green on show, so a refused frame that got through after all would be
  // seen in one of these samples.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    EXPECT_TRUE(Near(picture.At(320, 240), kGreen)) << "frame " << i;
  }
}

// Suspends or resumes every thread of a process.
::testing::AssertionResult SetSuspended(DWORD processId, bool suspended) {
  // A thread snapshot covers the whole system whatever process id is passed, which is why the loop
  // filters by owner.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << GetLastError();
  THREADENTRY32 entry = {};
  // Thread32First fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  int threads = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != processId) continue;
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    // A thread may have ended since the snapshot was taken; it is passed over.
    if (!thread) continue;
    // Both calls return the previous suspend count, so 0 is a success and only -1 a failure. The
    // counts nest: each suspension needs one resume to undo it.
    if ((suspended ? SuspendThread(thread) : ResumeThread(thread)) != static_cast<DWORD>(-1)) {
      ++threads;
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  if (threads == 0) return ::testing::AssertionFailure() << "no thread of " << processId;
  return ::testing::AssertionSuccess();
}

// Frames sent while the feed host cannot take them. With the shared input
// Send takes each, and each replaces the one before it: five sent, four
// dropped, and the last one shows. With the pipe, once the writing thread
// is stuck (Wine's pipe takes a whole frame first, maybe more), Send drops
// every frame: one dropped at the first refusal and three after it, and the
// last frame taken shows.
TEST_P(ClientTest, FramesTheHostCannotTakeAreDroppedAndTheLastOneShows) {
  // A frame here is 1280 * 720 * 4 = 3686400 bytes, large enough to leave the pipe's writer stuck
  // after few frames.
  ASSERT_NO_FATAL_FAILURE(StartBoth(PixelFormat::Bgra, 1280, 720));
  ASSERT_TRUE(SendUntil(SolidFrame(L"bgra", 1280, 720, 0, 255, 0), kGreen));
  // SendUntil sent an unknown number of frames, so the checks below compare with these starting
  // values.
  const UINT64 sent = camera_.FramesSent(), dropped = camera_.FramesDropped();
  ASSERT_TRUE(SetSuspended(camera_.ProcessId(), true));
  const std::vector<BYTE> red = SolidFrame(L"bgra", 1280, 720, 255, 0, 0);
  const std::vector<BYTE> blue = SolidFrame(L"bgra", 1280, 720, 0, 0, 255);
  if (GetParam().input == FeedInput::Shared) {
    // Four red frames and then a blue one: each Send succeeds, and each of the reds is replaced
    // before the host can read it, which makes the four drops.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(camera_.Send(red.data(), red.size()));
    EXPECT_TRUE(camera_.Send(blue.data(), blue.size()));
    EXPECT_EQ(camera_.FramesSent(), sent + 5);
  } else {
    UINT64 taken = 0;
    // The pause gives the writing thread time to hand its frame to the pipe or get stuck in it.
    // The loop ends at the first refusal, which is the first drop; all frames taken are blue.
    for (; taken < 10 && camera_.Send(blue.data(), blue.size()); ++taken) Sleep(100);
    ASSERT_LT(taken, 10u) << "the pipe took ten frames from a suspended reader";
    // Three more refusals bring the drops to four, as in the shared case. They are red so that one
    // taken by mistake would show.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(camera_.Send(red.data(), red.size()));
    EXPECT_EQ(camera_.FramesSent(), sent + taken);
  }
  // Shared: four frames replaced. Pipe: one refused in the loop and three after it.
  EXPECT_EQ(camera_.FramesDropped(), dropped + 4);
  ASSERT_TRUE(SetSuspended(camera_.ProcessId(), false));
  Picture picture;
  // Older samples may still be green, so they are passed over until blue comes; the loop after it
  // then checks that nothing follows the blue.
  ASSERT_TRUE(consumer_->Until(kBlue, &picture));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    EXPECT_TRUE(Near(picture.At(320, 240), kBlue)) << "frame " << i;
  }
}

// The feed host takes the rate, and its camera streams at it.
TEST_P(ClientTest, AFeedAtARateOfItsOwnStreams) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(PixelFormat::Bgra, 64, 48, 60));
  EXPECT_TRUE(SendUntil(SolidFrame(L"bgra", 64, 48, 0, 0, 255), kBlue));
  EXPECT_EQ(camera_.Close(), 0);
}

TEST_P(ClientTest, TheCallbackFollowsTheConsumer) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(PixelFormat::Gray, 64, 48));
  ASSERT_TRUE(consumer_->Stop());
  // The extra parentheses are needed: the preprocessor would split the macro's argument at the
  // comma inside the braces.
  EXPECT_EQ(calls_.Wait(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(camera_.Streaming());
  // The same camera serves a second start, now in another format, without being started again
  // itself.
  ASSERT_TRUE(consumer_->Start(MFVideoFormat_YUY2, 640, 480));
  EXPECT_EQ(calls_.Wait(3), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(camera_.Streaming());
  // Destroying the consumer without a Stop must be reported as the end of streaming too.
  consumer_.reset();
  EXPECT_EQ(calls_.Wait(4), (std::vector<bool>{true, false, true, false}));
}

TEST_P(ClientTest, AKilledHostIsNoticedAndSendThenFails) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(PixelFormat::Bgra, 64, 48));
  const std::vector<BYTE> red = SolidFrame(L"bgra", 64, 48, 255, 0, 0);
  ASSERT_TRUE(SendUntil(red, kRed));
  // One right for TerminateProcess and one for the wait on the handle.
  const HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, camera_.ProcessId());
  ASSERT_NE(host, nullptr) << GetLastError();
  // The exit code 9 cannot be mistaken for an orderly 0 or for the -1 of a host that never
  // started; Close has to return it below.
  ASSERT_TRUE(TerminateProcess(host, 9));
  // TerminateProcess only begins the end of the process, so the test waits until it is really gone
  // before timing how soon the client notices.
  ASSERT_EQ(WaitForSingleObject(host, 30000), WAIT_OBJECT_0);
  CloseHandle(host);
  // Noticed on its own, with nothing sent: its output has ended.
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (camera_.HostRunning() && GetTickCount64() < deadline) Sleep(10);
  EXPECT_FALSE(camera_.HostRunning()) << "the end was not noticed";
  EXPECT_FALSE(camera_.Send(red.data(), red.size())) << "Send still takes frames";
  EXPECT_FALSE(camera_.Streaming());
  // The consumer was never stopped; the loss of the host alone has to bring the `false`.
  EXPECT_EQ(calls_.Wait(2), (std::vector<bool>{true, false}));
  EXPECT_EQ(camera_.Close(), 9);
}

// GoogleTest joins tests and instantiations when it starts up, so the ClientTest case defined
// further down runs with both inputs as well.
INSTANTIATE_TEST_SUITE_P(Inputs, ClientTest, ::testing::ValuesIn(kInputs), CaseName());

// Options the feed host would refuse: refused before anything starts, so
// that even a host path that leads nowhere gives E_INVALIDARG.
struct BadOptions {
  const char* name;
  // Changes a set of options that keeps the size, format and rate rules, so that a refusal can be
  // put down to this change. The lambdas capture nothing and so convert to a plain function
  // pointer.
  void (*spoil)(FeedOptions* options);
};
void PrintTo(const BadOptions& options, std::ostream* out) {
  *out << options.name;
}

// The limits are tried one step beyond: 4097 characters, 7681 wide, 121 frames a second. Their
// last good values, 4096, 7680 and 120, are accepted in the tests below. The two largest numbers
// would turn negative if taken as signed 32-bit values.
const BadOptions kBadOptions[] = {
    {"empty_name", [](FeedOptions* o) { o->friendlyName.clear(); }},
    {"nul_in_name", [](FeedOptions* o) { o->friendlyName += L'\0'; }},
    {"name_too_long", [](FeedOptions* o) { o->friendlyName.assign(4097, L'n'); }},
    {"zero_width", [](FeedOptions* o) { o->width = 0; }},
    {"zero_height", [](FeedOptions* o) { o->height = 0; }},
    {"too_wide", [](FeedOptions* o) { o->width = 7681; }},
    {"too_tall", [](FeedOptions* o) { o->height = 0x80000000u; }},
    {"odd_width_for_i420",
     [](FeedOptions* o) {
       o->format = PixelFormat::I420;
       o->width = 641;
     }},
    {"odd_height_for_yuy2",
     [](FeedOptions* o) {
       // YUY2 shares colour between neighbours in a row only, yet an odd height is refused for it
       // as well.
       o->format = PixelFormat::Yuy2;
       o->height = 481;
     }},
    {"unknown_format", [](FeedOptions* o) { o->format = static_cast<PixelFormat>(8); }},
    {"nul_in_host_path", [](FeedOptions* o) { o->hostPath += L'\0'; }},
    {"zero_fps", [](FeedOptions* o) { o->fps = 0; }},
    {"fps_121", [](FeedOptions* o) { o->fps = 121; }},
    {"fps_far_too_high", [](FeedOptions* o) { o->fps = 0xFFFFFFFFu; }},
};

// Not built on FeedTest, since no feed host is to be launched.
class ClientOptionsTest : public ::testing::TestWithParam<BadOptions> {};

TEST_P(ClientOptionsTest, RefusedBeforeAnythingStarts) {
  FeedOptions options = Options(PixelFormat::Bgra, 640, 480, FeedInput::Shared);
  // Were the options not checked first, the launch would fail with ERROR_PATH_NOT_FOUND, as in
  // ClientStartTest, and not with E_INVALIDARG.
  options.hostPath = L"C:\\nowhere\\QuillmereFeed.exe";
  // After the path is set, because one case adds its NUL to that path.
  GetParam().spoil(&options);
  FeedCamera camera;
  EXPECT_EQ(camera.Start(options), E_INVALIDARG);
  EXPECT_EQ(camera.ProcessId(), 0u);
  EXPECT_STREQ(camera.Clsid(), L"");
  // -1 stands for a host that was never started, so there is no exit code to give.
  EXPECT_EQ(camera.Close(), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientOptionsTest, ::testing::ValuesIn(kBadOptions), CaseName());

// The size and the rate as the client writes them for the feed host: the
// rate only when it is not the default.
struct RateCase {
  const char* name;
  UINT32 fps;
  const char* size;
};
void PrintTo(const RateCase& rate, std::ostream* out) {
  *out << rate.name;
}
const RateCase kRates[] = {
    {"default", 30, "64x48"},
    {"one", 1, "64x48@1"},
    {"sixty", 60, "64x48@60"},
    {"most", 120, "64x48@120"},
};

bool EndsWith(const std::string& text, const std::string& end) {
  // The length is compared first: with a text shorter than the ending, the unsigned subtraction
  // would wrap and compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ClientRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ClientRateTest, TheRateFollowsTheSizeOnTheHostsCommandLine) {
  // The process id keeps test processes that run at the same time from writing to one log.
  const std::wstring log =
      TestFolder() + L"args-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  // The checks below go by the position of the lines, so nothing may be left from an earlier run.
  DeleteFileW(log.c_str());
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLMERE_TEST_ARGS", log.c_str()));
  for (const InputCase& input : kInputs) {
    FeedOptions options = Options(PixelFormat::Gray, 64, 48, input.input);
    options.hostPath = TestFolder() + L"args_feed_host.exe";
    options.fps = GetParam().fps;
    FeedCamera camera;
    EXPECT_EQ(camera.Start(options), E_FAIL) << input.name;
  }
  // A null value removes the variable, so children started by later tests do not inherit it.
  SetEnvironmentVariableW(L"QUILLMERE_TEST_ARGS", nullptr);
  std::string written;
  FILE* file = _wfopen(log.c_str(), L"rb");
  ASSERT_NE(file, nullptr) << "the stand-in host wrote nothing";
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, file)) > 0;)
    written.append(buffer, count);
  fclose(file);
  DeleteFileW(log.c_str());
  // One line a launch, each after the program's quoted path.
  const size_t end = written.find('\n');
  // Checked before it is used: npos + 1 would wrap to 0 and make the first line empty.
  ASSERT_NE(end, std::string::npos) << written;
  const std::string size = GetParam().size;
  EXPECT_TRUE(EndsWith(written.substr(0, end + 1),
                       "args_feed_host.exe\" --input shared \"Client\" gray " + size + "\n"))
      << written;
  const std::string pipe = written.substr(end + 1);
  EXPECT_TRUE(EndsWith(pipe, "args_feed_host.exe\" \"Client\" gray " + size + "\n")) << written;
  // The ending above shows only the last line; this looks through everything after the first
  // launch.
  EXPECT_EQ(pipe.find("--input"), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(Table, ClientRateTest, ::testing::ValuesIn(kRates), CaseName());

TEST(ClientStartTest, TheLaunchsFailureAndGoodEdgesOfTheRules) {
  // The widest frame, the lowest height and, below, the longest name are all allowed. That the
  // error is about the path shows that these passed the checks.
  FeedOptions options = Options(PixelFormat::Bgra, 7680, 1, FeedInput::Shared);
  options.friendlyName.assign(4096, L'n');
  options.hostPath = L"C:\\nowhere\\QuillmereFeed.exe";
  FeedCamera camera;
  EXPECT_EQ(camera.Start(options), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // Named with the path it tried; the system's words after it are Wine's.
  const std::wstring named =
      L"cannot start the feed host C:\\nowhere\\QuillmereFeed.exe: 0x80070003";
  // Only the beginning is compared, since the text after the code comes from the system and may
  // differ.
  EXPECT_EQ(camera.LastError().compare(0, named.size(), named), 0) << camera.LastError().c_str();
  EXPECT_EQ(camera.Close(), -1);
  EXPECT_EQ(camera.HowItEnded(), quillmere::HostEnd::NeverStarted);
}

TEST_F(FeedTest, ClientStartedTwiceIsRefusedAndMovesKeepTheCamera) {
  FeedCamera camera;
  ASSERT_EQ(camera.Start(Options(PixelFormat::Nv12, 64, 48, FeedInput::Shared)), S_OK);
  EXPECT_EQ(camera.Start(Options(PixelFormat::Nv12, 64, 48, FeedInput::Shared)),
            HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  // Copied as text before the move, to compare with what the new owner reports.
  const std::wstring clsid = camera.Clsid();
  FeedCamera moved(std::move(camera));
  EXPECT_EQ(moved.Clsid(), clsid);
  EXPECT_FALSE(camera.Send(nullptr, 0));
  const std::vector<BYTE> frame = SolidFrame(L"nv12", 64, 48, 81, 90, 240);
  // The refused second Start and the move have both left the running host usable.
  EXPECT_TRUE(moved.Send(frame.data(), frame.size()));
  EXPECT_EQ(moved.Close(), 0);
}

TEST_F(FeedTest, ClientReportsTheHostsErrorStatusWhenEverySlotIsTaken) {
  // All eight stay alive until the end of the test, each holding a slot; one closed early would
  // free its slot for the ninth.
  std::vector<FeedCamera> cameras(8);
  for (FeedCamera& camera : cameras) {
    ASSERT_EQ(camera.Start(Options(PixelFormat::Gray, 2, 2, FeedInput::Shared)), S_OK);
  }
  FeedCamera ninth;
  EXPECT_EQ(ninth.Start(Options(PixelFormat::Gray, 2, 2, FeedInput::Shared)),
            HRESULT_FROM_WIN32(ERROR_PIPE_BUSY));
  // A failed Start leaves no process id behind.
  EXPECT_EQ(ninth.ProcessId(), 0u);
}

TEST_F(FeedTest, ClientFallsBackToThePipeForAHostWithoutTheSharedInput) {
  FeedOptions options = Options(PixelFormat::Bgra, 64, 48, FeedInput::Shared);
  options.hostPath = TestFolder() + L"old_feed_host.exe";
  FeedCamera camera;
  ASSERT_EQ(camera.Start(options), S_OK);
  SlotConsumer consumer(module_, SlotOf(camera));
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  const std::vector<BYTE> blue = SolidFrame(L"bgra", 64, 48, 0, 0, 255);
  // Sent once, with no retry as in SendUntil: after the fallback this single frame has to arrive.
  ASSERT_TRUE(camera.Send(blue.data(), blue.size()));
  Picture picture;
  ASSERT_TRUE(consumer.Until(kBlue, &picture));
  EXPECT_EQ(camera.Close(), 0);
}

// A child that inherits every inheritable handle of this process, as a
// careless launch elsewhere in an app does, must not keep the feed host's
// input open: Close still ends the feed host at once.
TEST_P(ClientTest, AnotherChildInheritingEverythingDoesNotHoldTheHostsInput) {
  FeedCamera camera;
  ASSERT_EQ(camera.Start(Options(PixelFormat::Gray, 8, 8, GetParam().input)), S_OK);
  HostLaunch launch;
  launch.executable = FeedHostPath();
  // With no input option the bystander reads frames through its pipe, so it stays alive until
  // CloseInput below.
  launch.arguments = {L"Bystander", L"gray", L"8x8"};
  HostProcess bystander;
  // HostProcess starts its child with bInheritHandles set and no list.
  ASSERT_TRUE(bystander.Start(launch));
  // The bystander must be up and holding its inherited handles before Close is called, or the test
  // would prove nothing.
  ASSERT_TRUE(bystander.WaitForLine(30000));
  const ULONGLONG began = GetTickCount64();
  EXPECT_EQ(camera.Close(5000), 0);
  // An end within the time allowed shows that the host saw its input close while the bystander was
  // still running.
  EXPECT_LT(GetTickCount64() - began, 5000u);
  bystander.CloseInput();
  DWORD status = 0;
  EXPECT_TRUE(bystander.WaitForExit(30000, &status));
}

// The C++ example, beside the feed host as its README says, for three seconds.
TEST_F(FeedTest, TheFeedExampleSweepsItsColoursThroughTheCamera) {
  HostLaunch launch;
  launch.executable = TestFolder() + L"feedhost\\QuillmereFeedExample.exe";
  launch.arguments = {L"3"};
  HostProcess example;
  ASSERT_TRUE(example.Start(launch));
  ASSERT_TRUE(example.WaitForLine(30000));
  const std::string first = example.Output();
  const std::string prefix = "camera in slot ";
  ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
  // A CLSID in text form has 38 characters: 32 hex digits, 4 hyphens and 2 braces.
  const std::string clsid = first.substr(prefix.size(), 38);
  CLSID slot = {};
  ASSERT_EQ(CLSIDFromString(std::wstring(clsid.begin(), clsid.end()).c_str(), &slot), S_OK);
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  // The colour moves on: no two of five frames a tenth of a second apart
  // alike, and none of them the slate.
  Picture picture;
  std::vector<Yuv> seen;
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (seen.size() < 5 && GetTickCount64() < deadline) {
    ASSERT_TRUE(consumer.Next(&picture));
    // Slates seen before the first frame are skipped and not counted, so they cannot pass for a
    // change of colour.
    if (IsSlate(picture)) continue;
    seen.push_back(picture.At(320, 240));
    Sleep(100);
  }
  ASSERT_EQ(seen.size(), 5u) << "the example's frames never came";
  // Only neighbours are compared, so a sweep that returned to an earlier colour would still pass.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(IsNear(seen[i], seen[i - 1])) << i;
  DWORD status = 0;
  ASSERT_TRUE(example.WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u) << example.Output();
  const std::string output = example.Output();
  EXPECT_NE(output.find("\r\nstreaming\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("; the feed host exited 0\r\n"), std::string::npos) << output;
}

}  // namespace
