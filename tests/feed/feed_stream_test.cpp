// A feed and a consumer: frames written to the feed host's input reach the
// consumer's samples in the format it chose, with the colours they had.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "FeedFixture.h"
#include "livesource/CounterTime.h"

namespace {

// Each test starts a feed host and one or more consumers, writes solid-colour frames to the host's
// input and checks pixels in the samples the consumers take. The usual order is start, write, then
// Until with the colour wanted, because samples taken before a frame gets through may still show
// the slate or the previous frame. Two tables drive the conversion and scaling checks; the other
// tests cover timing, pauses, a killed host, status lines and several consumers or feeds at once.
// Tests on FeedAndConsumer share its ready-made pair, while those on FeedTest build their own.
struct ColourCase {
  const char* name;
  const wchar_t* format;
  BYTE a, b, c;  // as SolidFrame takes them
  Yuv expected;
};

// The three bytes are red, green and blue for the RGB formats but Y, U and V for i420, nv12 and
// yuy2, so red is 255, 0, 0 in the first group and 81, 90, 240 in the second. Grey rows vary the
// first byte alone. Every RGB layout has a red and a blue row, since swapped channels would not
// show in green.
const ColourCase kColourCases[] = {
    {"bgra_red", L"bgra", 255, 0, 0, kRed},
    {"bgra_green", L"bgra", 0, 255, 0, kGreen},
    {"bgra_blue", L"bgra", 0, 0, 255, kBlue},
    {"rgba_red", L"rgba", 255, 0, 0, kRed},
    {"rgba_blue", L"rgba", 0, 0, 255, kBlue},
    {"bgr24_red", L"bgr24", 255, 0, 0, kRed},
    {"bgr24_blue", L"bgr24", 0, 0, 255, kBlue},
    {"rgb24_red", L"rgb24", 255, 0, 0, kRed},
    {"rgb24_blue", L"rgb24", 0, 0, 255, kBlue},
    {"gray_black", L"gray", 0, 0, 0, kBlack},
    // 16 + 128 * 219 / 255
    {"gray_middle", L"gray", 128, 0, 0, {126, 128, 128}},
    {"i420_red", L"i420", 81, 90, 240, kRed},
    {"nv12_blue", L"nv12", 41, 240, 110, kBlue},
    {"yuy2_green", L"yuy2", 145, 54, 34, kGreen},
};

// GoogleTest finds PrintTo by the argument's namespace and uses it in failure messages, so it must
// stay beside the type; without it the struct would print as raw bytes.
void PrintTo(const ColourCase& colour, std::ostream* out) {
  *out << colour.name;
}

struct OutputCase {
  const char* name;
  GUID subtype;
};
void PrintTo(const OutputCase& output, std::ostream* out) {
  *out << output.name;
}

const OutputCase kOutputs[] = {{"NV12", MFVideoFormat_NV12}, {"YUY2", MFVideoFormat_YUY2}};

// WithParamInterface adds just the parameter, because the fixture already brings ::testing::Test;
// TestWithParam would inherit that base a second time.
class FeedColourTest : public FeedAndConsumer,
                       public ::testing::WithParamInterface<std::tuple<ColourCase, OutputCase>> {};

TEST_P(FeedColourTest, SolidFramesArriveAtTheirLimitedRangeValues) {
  const ColourCase& colour = std::get<0>(GetParam());
  StartBoth(colour.format, L"640x480", std::get<1>(GetParam()).subtype, 640, 480);
  ASSERT_TRUE(feed_.Write(SolidFrame(colour.format, 640, 480, colour.a, colour.b, colour.c)));
  Picture picture;
  // Nothing ties a sample to the write before it, so the test waits for the colour rather than
  // checking the next sample.
  ASSERT_TRUE(consumer_->Until(colour.expected, &picture));
  // Every pixel, at the edges too.
  for (UINT32 y = 0; y < 480; y += 1) {
    for (UINT32 x = 0; x < 640; x += 1) {
      ASSERT_TRUE(Near(picture.At(x, y), colour.expected)) << "at " << x << "," << y;
    }
  }
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

// Combine crosses 14 colours with 2 outputs, giving 28 tests with names such as bgra_red_to_NV12.
// Names must be unique and hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedColourTest,
    ::testing::Combine(::testing::ValuesIn(kColourCases), ::testing::ValuesIn(kOutputs)),
    [](const ::testing::TestParamInfo<std::tuple<ColourCase, OutputCase>>& info) {
      return std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param).name;
    });

// The size text configures the feed while inputWidth and inputHeight size the frame that is
// written, so the two must agree. The right and bottom edges are exclusive.
struct ScaleCase {
  const char* name;
  const wchar_t* format;
  const wchar_t* size;
  UINT32 inputWidth, inputHeight;
  GUID subtype;
  UINT32 width, height;
  // The picture's rectangle in the output; black outside it.
  UINT32 left, top, right, bottom;
};

void PrintTo(const ScaleCase& scale, std::ostream* out) {
  *out << scale.name;
}

class FeedScaleTest : public FeedAndConsumer, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(FeedScaleTest, PictureKeepsItsAspectRatioBetweenBlackBars) {
  const ScaleCase& c = GetParam();
  StartBoth(c.format, c.size, c.subtype, c.width, c.height);
  // Red has to be spelled as Y, U, V for these three formats and as R, G, B for the others, or the
  // frame sent would not be red.
  const bool yuv = std::wstring(c.format) == L"i420" || std::wstring(c.format) == L"nv12" ||
                   std::wstring(c.format) == L"yuy2";
  ASSERT_TRUE(feed_.Write(yuv ? SolidFrame(c.format, c.inputWidth, c.inputHeight, 81, 90, 240)
                              : SolidFrame(c.format, c.inputWidth, c.inputHeight, 255, 0, 0)));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kRed, &picture));
  // Two pixels in from each edge of the picture: scaling may blend the edge.
  for (UINT32 y = 0; y < c.height; y += 2) {
    for (UINT32 x = 0; x < c.width; x += 2) {
      const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
      // Pixels near an edge are in the outer rectangle but not in the inner one. With left at 160,
      // columns 158 to 161 are skipped; with right at 1120, 1118 to 1121. The 2 is added to x and
      // y instead of taken from the edge, because left and top may be 0 and an unsigned 0 - 2
      // would wrap.
      const bool border =
          x + 2 >= c.left && x < c.right + 2 && y + 2 >= c.top && y < c.bottom + 2 &&
          !(x >= c.left + 2 && x + 2 < c.right && y >= c.top + 2 && y + 2 < c.bottom);
      if (border) continue;
      ASSERT_TRUE(Near(picture.At(x, y), inside ? kRed : kBlack)) << "at " << x << "," << y;
    }
  }
}

// Each rectangle follows from the smaller of the two scale factors. For 320x240 into 1280x720
// these are 4 and 3, so the picture is 960x720 and the spare 320 columns split into 160 on each
// side: left 160, right 1120. The 640x120 case has factors 1 and 4, so it keeps its size and sits
// between rows 180 and 300.
INSTANTIATE_TEST_SUITE_P(Table, FeedScaleTest,
                         ::testing::Values(
                             // 4:3 into 16:9: bars left and right.
                             ScaleCase{"bgra_4x3_up_into_720p", L"bgra", L"320x240", 320, 240,
                                       MFVideoFormat_NV12, 1280, 720, 160, 0, 1120, 720},
                             // 16:9 into 4:3: bars above and below.
                             ScaleCase{"rgb24_16x9_down_into_480p", L"rgb24", L"1920x1080", 1920,
                                       1080, MFVideoFormat_YUY2, 640, 480, 0, 60, 640, 420},
                             ScaleCase{"i420_4x3_into_1080p", L"i420", L"640x480", 640, 480,
                                       MFVideoFormat_NV12, 1920, 1080, 240, 0, 1680, 1080},
                             ScaleCase{"nv12_square_into_720p", L"nv12", L"200x200", 200, 200,
                                       MFVideoFormat_NV12, 1280, 720, 280, 0, 1000, 720},
                             ScaleCase{"yuy2_wide_into_480p", L"yuy2", L"640x120", 640, 120,
                                       MFVideoFormat_YUY2, 640, 480, 0, 180, 640, 300},
                             ScaleCase{"same_aspect_no_bars", L"bgra", L"640x360", 640, 360,
                                       MFVideoFormat_NV12, 1280, 720, 0, 0, 1280, 720}),
                         CaseName());

TEST_F(FeedAndConsumer, SlateBeforeTheFirstFrame) {
  StartBoth(L"bgra", L"64x48", MFVideoFormat_NV12, 1280, 720);
  Picture picture;
  // Several samples are taken, so the slate must keep coming and not just be the first one.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    EXPECT_TRUE(IsSlate(picture)) << "frame " << i;
  }
  ASSERT_TRUE(feed_.Write(SolidFrame(L"bgra", 64, 48, 0, 0, 255)));
  ASSERT_TRUE(consumer_->Until(kBlue, &picture));
  EXPECT_FALSE(IsSlate(picture));
}

// The device time is the performance counter's at the instant the sample
// time names (the system clock's): the two clocks, read together as each
// sample comes, differ by as much, for the slate's repeats and for a new
// frame, which is stamped when the feed host published it.
::testing::AssertionResult NameTheSameInstant(const Picture& picture) {
  const LONGLONG offset = livesource::CounterTime() - MFGetSystemTime();
  const LONGLONG apart = static_cast<LONGLONG>(picture.deviceTime) - picture.time - offset;
  // A millisecond either way: the reads after the sample came, and the
  // system clock's own steps.
  if (apart < -10000 || apart > 10000) {
    return ::testing::AssertionFailure()
           << "the device time is " << apart / 10000.0 << " ms from the sample time's instant";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(FeedAndConsumer, EachSamplesDeviceTimeIsTheCountersAtItsSampleTime) {
  StartBoth(L"bgra", L"64x48", MFVideoFormat_NV12, 640, 480);
  UINT64 last = 0;
  Picture picture;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    ASSERT_TRUE(picture.hasDeviceTime) << "frame " << i << " has no device timestamp";
    EXPECT_TRUE(NameTheSameInstant(picture)) << "frame " << i;
    EXPECT_GT(picture.deviceTime, last) << "frame " << i;
    last = picture.deviceTime;
  }
  const UINT64 beforeWrite = static_cast<UINT64>(livesource::CounterTime());
  ASSERT_TRUE(feed_.Write(SolidFrame(L"bgra", 64, 48, 0, 0, 255)));
  ASSERT_TRUE(consumer_->Until(kBlue, &picture));
  const UINT64 taken = static_cast<UINT64>(livesource::CounterTime());
  EXPECT_TRUE(NameTheSameInstant(picture));
  // Published after the write began and before it was taken, and later
  // than every repeat before it.
  EXPECT_GE(picture.deviceTime, beforeWrite);
  EXPECT_LE(picture.deviceTime, taken);
  EXPECT_GT(picture.deviceTime, last);
}

// A frame written in pieces, with time for the feed host to read each one
// alone, is put together whole before it is shown.
TEST_F(FeedAndConsumer, AFrameWrittenInPiecesIsShownWhole) {
  StartBoth(L"bgra", L"64x48", MFVideoFormat_NV12, 640, 480);
  // Red is shown first so that a blue frame displayed too early would leave red, or something
  // other than blue, in the rows not yet received.
  ASSERT_TRUE(feed_.Write(SolidFrame(L"bgra", 64, 48, 255, 0, 0)));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kRed, &picture));
  const std::vector<BYTE> blue = SolidFrame(L"bgra", 64, 48, 0, 0, 255);
  // A packed 64x48 BGRA frame is 12288 bytes, so each piece is 4096 bytes, or 16 rows. If the size
  // did not divide by three, std::min would cut the last piece short at the end of the frame.
  const size_t piece = blue.size() / 3;
  for (size_t at = 0; at < blue.size(); at += piece) {
    ASSERT_TRUE(feed_.Write({blue.begin() + at, blue.begin() + std::min(at + piece, blue.size())}));
    Sleep(100);
  }
  ASSERT_TRUE(consumer_->Until(kBlue, &picture)) << "the pieces were not put together";
  // Input and output are both 4:3, so there are no bars and rows 0 and 479 belong to the first and
  // last pieces.
  EXPECT_TRUE(Near(picture.At(320, 0), kBlue));
  EXPECT_TRUE(Near(picture.At(320, 479), kBlue));
}

TEST_F(FeedAndConsumer, LastFrameRepeatsWhileInputPauses) {
  StartBoth(L"rgba", L"64x48", MFVideoFormat_YUY2, 640, 480);
  ASSERT_TRUE(feed_.Write(SolidFrame(L"rgba", 64, 48, 0, 255, 0)));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kGreen, &picture));
  // Half a second with nothing written: fifteen frames, every one the last.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    // Both the centre and a corner are checked; the picture fills the output, so neither point
    // lies in a bar.
    EXPECT_TRUE(Near(picture.At(320, 240), kGreen)) << "frame " << i;
    EXPECT_TRUE(Near(picture.At(0, 0), kGreen)) << "frame " << i;
  }
  // And the next frame written replaces it.
  ASSERT_TRUE(feed_.Write(SolidFrame(L"rgba", 64, 48, 255, 0, 0)));
  ASSERT_TRUE(consumer_->Until(kRed, &picture));
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

TEST_F(FeedAndConsumer, FeedHostKilledWhileStreamingGivesTheSlateAndNoError) {
  StartBoth(L"bgr24", L"64x48", MFVideoFormat_NV12, 640, 480);
  ASSERT_TRUE(feed_.Write(SolidFrame(L"bgr24", 64, 48, 255, 0, 0)));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kRed, &picture));
  ASSERT_TRUE(TerminateProcess(feed_.Process().Process(), 9));
  // TerminateProcess only starts the ending, so the wait makes sure the process is gone before
  // samples are counted.
  ASSERT_EQ(WaitForSingleObject(feed_.Process().Process(), 30000), WAIT_OBJECT_0);
  bool slate = false;
  // The last red frame may still be shown for a while after the kill. Sixty samples at 30 a second
  // are the two seconds allowed, and the loop stops at the first slate.
  for (int i = 0; i < 60 && !slate; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    slate = IsSlate(picture);
  }
  EXPECT_TRUE(slate) << "no slate within two seconds of the feed host's end";
  // The stream goes on: the slate, frame after frame.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    EXPECT_TRUE(IsSlate(picture));
  }
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());

  // A new feed host in the slot: the consumer picks it up.
  FeedHost next;
  ASSERT_TRUE(next.Start(L"Feed again", L"gray", L"8x8"));
  CLSID slot = {};
  ASSERT_TRUE(next.WaitReady(&slot));
  // The consumer is bound to slot_, so a new host in another slot would never reach it and the
  // wait below would fail for the wrong reason.
  ASSERT_TRUE(IsEqualCLSID(slot, slot_));
  ASSERT_TRUE(next.Write(SolidFrame(L"gray", 8, 8, 0, 0, 0)));
  ASSERT_TRUE(next.Write(SolidFrame(L"gray", 8, 8, 255, 0, 0)));
  // Full-range grey 255 becomes 16 + 255 * 219 / 255 = 235 with neutral chroma. Neither the slate
  // nor the old red frame is meant to pass for it.
  ASSERT_TRUE(consumer_->Until({235, 128, 128}, &picture));
}

TEST_F(FeedAndConsumer, StreamingAndIdleLinesFollowTheConsumer) {
  StartBoth(L"bgra", L"64x48", MFVideoFormat_NV12, 640, 480);
  // Lines gives the output from the start, so the count asked for grows by one with each event and
  // the newest line is at the last index. Waiting for it also orders the steps of the test.
  std::vector<std::string> lines = feed_.Lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "STREAMING 640x480@30 NV12");
  ASSERT_TRUE(feed_.Write(SolidFrame(L"bgra", 64, 48, 255, 0, 0)));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kRed, &picture));

  ASSERT_TRUE(consumer_->Stop());
  lines = feed_.Lines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "IDLE");

  // Started again, in another format: the feed serves it the frame it has.
  ASSERT_TRUE(consumer_->Start(MFVideoFormat_YUY2, 1280, 720));
  lines = feed_.Lines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "STREAMING 1280x720@30 YUY2");
  ASSERT_TRUE(consumer_->Until(kRed, &picture));
  EXPECT_TRUE(Near(picture.At(0, 0), kBlack)) << "4:3 in 16:9 has bars at the sides";
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());

  // Destroying the consumer must bring an IDLE line just as Stop did. It is read before the input
  // is closed, so that the host's own ending cannot be what caused it.
  consumer_.reset();
  lines = feed_.Lines(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "IDLE");
  feed_.Process().CloseInput();
  DWORD status = 0;
  ASSERT_TRUE(feed_.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(feed_.Lines(5).size(), 5u) << "nothing after the last IDLE";
}

TEST_F(FeedAndConsumer, TwoConsumersOfOneSlotSeeTheSameFrames) {
  StartBoth(L"bgra", L"64x48", MFVideoFormat_NV12, 640, 480);
  // Once the first has attached, the feed host listens for the next: one
  // that comes sooner finds the pipe busy and is tried again at a frame.
  ASSERT_EQ(feed_.Lines(2).size(), 2u);
  SlotConsumer second(module_, slot_);
  ASSERT_EQ(second.Status(), S_OK);
  ASSERT_TRUE(second.Start(MFVideoFormat_YUY2, 640, 480));
  // The third line shows that the second consumer is attached before the first colour is written.
  ASSERT_EQ(feed_.Lines(3).size(), 3u);
  Picture picture;
  const struct {
    BYTE r, g, b;
    Yuv expected;
  } colours[] = {{0, 0, 255, kBlue}, {0, 255, 0, kGreen}};
  // Both consumers must show a colour before the next is written; otherwise the slower one could
  // miss it and wait in vain.
  for (const auto& colour : colours) {
    ASSERT_TRUE(feed_.Write(SolidFrame(L"bgra", 64, 48, colour.r, colour.g, colour.b)));
    ASSERT_TRUE(consumer_->Until(colour.expected, &picture));
    ASSERT_TRUE(second.Until(colour.expected, &picture));
  }
}

// Consumers that come and go on four threads for five seconds, while the
// frames come as fast as the feed host takes them: each one that comes is
// attached and shown whole frames of one colour or the other, and the feed
// host ends cleanly after.
TEST_F(FeedTest, ConsumersComingAndGoingWhileFramesStreamEachSeeWholeFrames) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Busy", L"bgra", L"64x48"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  // The flag and the counters below are shared between threads and so are atomic; written needs no
  // such care, as the writer thread alone uses it.
  std::atomic<bool> writing{true};
  unsigned written = 0;
  std::thread writer([&] {
    const std::vector<BYTE> frames[] = {SolidFrame(L"bgra", 64, 48, 255, 0, 0),
                                        SolidFrame(L"bgra", 64, 48, 0, 0, 255)};
    while (writing && feed.Write(frames[written++ % 2])) {
    }
  });
  std::atomic<int> cycles{0}, unframed{0}, mixed{0}, faults{0};
  const ULONGLONG end = GetTickCount64() + 5000;
  std::vector<std::thread> comers;
  for (int t = 0; t < 4; ++t) {
    comers.emplace_back([&] {
      // The deadline is tested between consumers only, so one begun just before it still runs to
      // its end. A fault in one thread stops the others at their next round.
      while (GetTickCount64() < end && faults == 0) {
        SlotConsumer consumer(module_, slot);
        if (consumer.Status() != S_OK || !consumer.Start(MFVideoFormat_NV12, 640, 480)) {
          ++faults;
          return;
        }
        Picture picture;
        bool framed = false;
        // Ninety samples, three seconds at 30 a second, are allowed for the first picture that is
        // not the slate.
        for (int i = 0; i < 90 && !framed; ++i) {
          if (!consumer.Next(&picture)) {
            ++faults;
            return;
          }
          framed = !IsSlate(picture);
        }
        // Counted before the check on framed, so that cycles covers every consumer that started
        // and can be compared with the STREAMING lines at the end.
        ++cycles;
        if (!framed) {
          ++unframed;
          continue;
        }
        // The frame's first and last rows of one colour: no frame torn.
        const Yuv top = picture.At(320, 0), bottom = picture.At(320, 479);
        const bool red = IsNear(top, kRed) && IsNear(bottom, kRed);
        const bool blue = IsNear(top, kBlue) && IsNear(bottom, kBlue);
        if (!red && !blue) ++mixed;
        if (!consumer.Errors().empty()) ++faults;
      }
    });
  }
  // The consumers finish first, so frames keep coming for as long as any of them runs. Only then
  // is the writer told to stop; its loop also ends if a write fails once the input is closed.
  for (std::thread& comer : comers) comer.join();
  writing = false;
  feed.Process().CloseInput();
  writer.join();
  EXPECT_EQ(faults, 0) << "a consumer failed to start or take a sample";
  EXPECT_EQ(unframed, 0) << "of " << cycles << " consumers, some saw only the slate";
  EXPECT_EQ(mixed, 0) << "of " << cycles << " consumers, some saw a frame neither red nor blue";
  EXPECT_GT(cycles, 8);
  DWORD status = 0;
  ASSERT_TRUE(feed.Process().WaitForExit(30000, &status)) << "the feed host did not end";
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(feed.Process().Errors(), "");
  size_t streaming = 0;
  // rfind with position 0 matches at the start of the line only, and the comparison adds 1 or 0 to
  // the count.
  for (const std::string& line : feed.Lines(0, 0)) streaming += line.rfind("STREAMING ", 0) == 0;
  EXPECT_EQ(streaming, static_cast<size_t>(cycles.load())) << "a consumer not attached once";
}

TEST_F(FeedTest, TwoFeedsInTwoSlotsShowTheirOwnColours) {
  FeedHost redFeed, blueFeed;
  CLSID redSlot = {}, blueSlot = {};
  ASSERT_TRUE(redFeed.Start(L"Red", L"bgra", L"32x32"));
  ASSERT_TRUE(redFeed.WaitReady(&redSlot));
  // The first feed is still running here, so the second has to claim a different slot.
  ASSERT_TRUE(blueFeed.Start(L"Blue", L"rgb24", L"32x32"));
  ASSERT_TRUE(blueFeed.WaitReady(&blueSlot));
  ASSERT_FALSE(IsEqualCLSID(redSlot, blueSlot));

  SlotConsumer red(module_, redSlot), blue(module_, blueSlot);
  ASSERT_EQ(red.Status(), S_OK);
  ASSERT_EQ(blue.Status(), S_OK);
  ASSERT_TRUE(red.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(blue.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(redFeed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  ASSERT_TRUE(blueFeed.Write(SolidFrame(L"rgb24", 32, 32, 0, 0, 255)));
  Picture picture;
  // Each consumer waits for its own feed's colour, so crossed slots would fail here.
  ASSERT_TRUE(red.Until(kRed, &picture));
  ASSERT_TRUE(blue.Until(kBlue, &picture));
  // And they stay apart.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(red.Next(&picture));
    EXPECT_TRUE(Near(picture.At(320, 240), kRed));
    ASSERT_TRUE(blue.Next(&picture));
    EXPECT_TRUE(Near(picture.At(320, 240), kBlue));
  }
}

TEST_F(FeedTest, NoFeedHostAtAllGivesTheSlate) {
  // The last slot: the other cases claim from the first.
  SlotConsumer consumer(
      module_, {0xEDF97BAB, 0xF67B, 0x462B, {0x82, 0x24, 0x15, 0xD0, 0xFE, 0x8E, 0x31, 0x3D}});
  // A slot with no host behind it is no error: the consumer is created and starts, and shows the
  // slate.
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_YUY2, 1920, 1080));
  Picture picture;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(consumer.Next(&picture));
    EXPECT_TRUE(IsSlate(picture));
  }
  EXPECT_EQ(consumer.Errors(), std::vector<HRESULT>());
}

}  // namespace
