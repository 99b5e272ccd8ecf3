// 3840x2160 through the C++ client's shared input at 30 frames a second,
// the feed's largest own size at its usual rate, with a consumer that keeps
// two requests outstanding as the frame server does: every frame taken and
// every frame delivered, at the rate. How long each takes is the
// benchmark's (bench/shared_input_bench.cpp), not this test's.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "FeedFixture.h"
#include "quillmere/FeedCamera.h"

namespace {

constexpr UINT32 kWidth = 3840, kHeight = 2160, kFps = 30;
constexpr int kFrames = 4 * kFps;
// Eight greys, each a luma apart from the others by far more than the
// rounding: frame k is grey k % 8, so a frame lost shows as a grey skipped.
constexpr int kGreys = 8;
BYTE GreyOf(int frame) {
  return static_cast<BYTE>(20 + 30 * (frame % kGreys));
}
int LumaOf(BYTE grey) {
  return 16 + (grey * 219 + 127) / 255;
}

struct Sample {
  ULONGLONG tick;  // GetTickCount64 when it came
  int luma;        // at the centre
};

TEST_F(FeedTest, FourKAtThirtyThroughTheSharedInputArrivesWholeAndAtTheRate) {
  quillmere::FeedCamera camera;
  quillmere::FeedOptions options;
  options.friendlyName = L"Four K";
  options.width = kWidth;
  options.height = kHeight;
  options.fps = kFps;
  options.hostPath = FeedHostPath();
  options.input = quillmere::FeedInput::Shared;
  ASSERT_EQ(camera.Start(options, 30000), S_OK);
  CLSID slot = {};
  ASSERT_EQ(CLSIDFromString(camera.Clsid(), &slot), S_OK);
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, kWidth, kHeight, kFps));

  std::vector<BYTE> frame(camera.FrameBytes());
  // The consumer streams the slate until the first frame, then that frame
  // again until the next: the stream is taken once it shows the first.
  memset(frame.data(), 5, frame.size());
  ASSERT_TRUE(camera.Send(frame.data(), frame.size()));
  Picture picture;
  ASSERT_TRUE(consumer.Until({LumaOf(5), 128, 128}, &picture));

  std::mutex lock;
  std::vector<Sample> samples;
  std::atomic<bool> done{false};
  ::testing::AssertionResult taking = ::testing::AssertionSuccess();
  std::thread taker([&] {
    Picture taken;
    int outstanding = 0;
    for (; outstanding < 2 && consumer.Request(); ++outstanding) {
    }
    while (outstanding > 0) {
      // Each bounded: a stream that stops fails the case, not ctest's limit.
      ::testing::AssertionResult took = consumer.Take(&taken);
      --outstanding;
      if (!took) {
        taking = took;
        return;
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        samples.push_back({GetTickCount64(), taken.At(kWidth / 2, kHeight / 2).y});
      }
      if (!done && consumer.Request()) ++outstanding;
    }
  });

  const UINT64 sentBefore = camera.FramesSent(), droppedBefore = camera.FramesDropped();
  const ULONGLONG start = GetTickCount64();
  for (int k = 0; k < kFrames; ++k) {
    // The app's own schedule, one frame each interval from the start.
    const ULONGLONG due = start + static_cast<ULONGLONG>(k) * 1000 / kFps;
    while (GetTickCount64() < due) Sleep(1);
    memset(frame.data(), GreyOf(k), frame.size());
    EXPECT_TRUE(camera.Send(frame.data(), frame.size())) << "frame " << k;
  }
  const ULONGLONG end = GetTickCount64();
  // The last frame's sample, then the pair outstanding, come within an
  // interval or two.
  Sleep(300);
  done = true;
  taker.join();
  ASSERT_TRUE(taking);
  EXPECT_EQ(consumer.Errors(), std::vector<HRESULT>());

  EXPECT_EQ(camera.FramesSent() - sentBefore, static_cast<UINT64>(kFrames));
  EXPECT_EQ(camera.FramesDropped() - droppedBefore, 0u) << "frames the feed host never took";
  // The frames in the order sent, each grey once however often it repeats:
  // every one of them, none skipped.
  std::vector<int> shown;
  int held = 0;
  for (const Sample& sample : samples) {
    if (sample.tick >= start && sample.tick <= end) ++held;
    if (!shown.empty() && std::abs(sample.luma - shown.back()) <= 3) continue;
    shown.push_back(sample.luma);
  }
  std::vector<int> sent;
  for (int k = 0; k < kFrames; ++k) sent.push_back(LumaOf(GreyOf(k)));
  ASSERT_FALSE(shown.empty());
  // The first frame's grey, before any of these.
  if (std::abs(shown.front() - LumaOf(5)) <= 3) shown.erase(shown.begin());
  ASSERT_EQ(shown.size(), sent.size())
      << "frames the consumer never got; it showed " << ::testing::PrintToString(shown);
  for (size_t k = 0; k < sent.size(); ++k) {
    EXPECT_LE(std::abs(shown[k] - sent[k]), 3) << "frame " << k;
  }
  // The camera's rate while the app sent: each frame once, none repeated
  // between (a whole interval's spread either way for the ends).
  const double seconds = (end - start) / 1000.0;
  EXPECT_GE(held, kFrames - 2) << "in " << seconds << " s";
  EXPECT_LE(held, kFrames + 2) << "in " << seconds << " s";
}

}  // namespace
