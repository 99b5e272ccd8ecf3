// How the feed's frames reach a consumer: the types a feed's size and rate
// give, each new frame delivered as it comes, never faster than the type's
// rate, and the last one again when the app pauses. The consumer activates
// the slot as the frame server does; its waits are bounded generously, and
// what is timed is only what the design makes certain (a floor between
// samples, a bound far from the old tick's).
#include <atomic>
#include <cstdlib>
#include <thread>

#include "FeedFixture.h"
#include "feed/FeedSlots.h"

namespace {

constexpr LONGLONG kSecond = 10000000;  // in 100 ns units

LONGLONG IntervalAt(UINT32 fps) {
  return (kSecond + fps / 2) / fps;
}

// A grey BGRA frame whose level tells it apart from its neighbours.
std::vector<BYTE> Grey(UINT32 width, UINT32 height, BYTE level) {
  return SolidFrame(L"bgra", width, height, level, level, level);
}

int CentreLuma(const Picture& picture) {
  return picture.At(picture.width / 2, picture.height / 2).y;
}

// Writes grey frames of cycling levels at `fps` on a thread of its own
// until stopped, to the deadline of each, not drifting.
class PacedWriter {
 public:
  PacedWriter(FeedHost& feed, UINT32 width, UINT32 height, UINT32 fps)
      : feed_(feed), width_(width), height_(height), fps_(fps) {}
  ~PacedWriter() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Failed() const { return failed_; }

 private:
  void Run() {
    std::vector<std::vector<BYTE>> frames;
    for (int level = 20; level <= 230; level += 6) frames.push_back(Grey(width_, height_, level));
    const LONGLONG start = MFGetSystemTime();
    for (size_t n = 0; !stop_; ++n) {
      if (!feed_.Write(frames[n % frames.size()])) {
        failed_ = true;
        return;
      }
      const LONGLONG due = start + static_cast<LONGLONG>(n + 1) * kSecond / fps_;
      const LONGLONG now = MFGetSystemTime();
      if (due > now) Sleep(static_cast<DWORD>((due - now) / 10000));
    }
  }

  FeedHost& feed_;
  const UINT32 width_, height_, fps_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// Samples taken until the app's frames replace the slate.
::testing::AssertionResult UntilNotSlate(SlotConsumer& consumer) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  Picture picture;
  while (GetTickCount64() < deadline) {
    ::testing::AssertionResult next = consumer.Next(&picture);
    if (!next) return next;
    if (!IsSlate(picture)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the app's frames never replaced the slate";
}

// Samples taken for `seconds` with two requests always outstanding, as a
// pipelined consumer keeps them.
::testing::AssertionResult TakePipelined(SlotConsumer& consumer, double seconds,
                                         std::vector<Picture>* pictures) {
  for (int i = 0; i < 2; ++i) {
    ::testing::AssertionResult requested = consumer.Request();
    if (!requested) return requested;
  }
  const LONGLONG end = MFGetSystemTime() + static_cast<LONGLONG>(seconds * kSecond);
  while (MFGetSystemTime() < end) {
    Picture picture;
    ::testing::AssertionResult taken = consumer.Take(&picture);
    if (!taken) return taken << " after " << pictures->size() << " samples";
    pictures->push_back(std::move(picture));
    ::testing::AssertionResult requested = consumer.Request();
    if (!requested) return requested;
  }
  // The two still outstanding are answered and dropped.
  for (int i = 0; i < 2; ++i) {
    Picture spare;
    ::testing::AssertionResult taken = consumer.Take(&spare);
    if (!taken) return taken << " (an outstanding request)";
  }
  return ::testing::AssertionSuccess();
}

// Every sample lasts one interval; times rise, each at least half an
// interval after the one before; and n samples span at least n - 2
// intervals: never faster than the type's rate.
void ExpectKeepingToTheRate(const std::vector<Picture>& pictures, LONGLONG interval) {
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].duration, interval) << "sample " << i;
    if (i == 0) continue;
    EXPECT_GE(pictures[i].time - pictures[i - 1].time, interval / 2)
        << "sample " << i << " came " << (pictures[i].time - pictures[i - 1].time) / 10000.0
        << " ms after the one before";
  }
  for (size_t first = 0; first < pictures.size(); ++first) {
    for (size_t last = first + 2; last < pictures.size(); ++last) {
      const LONGLONG least = static_cast<LONGLONG>(last - first - 1) * interval;
      ASSERT_GE(pictures[last].time - pictures[first].time, least)
          << "samples " << first << " to " << last << " span "
          << (pictures[last].time - pictures[first].time) / 10000.0 << " ms";
    }
  }
}

// Changes of picture from one sample to the next.
size_t DistinctRuns(const std::vector<Picture>& pictures) {
  size_t runs = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 0 || std::abs(CentreLuma(pictures[i]) - CentreLuma(pictures[i - 1])) > 2) ++runs;
  }
  return runs;
}

struct TypesCase {
  const char* name;
  const wchar_t* format;
  const wchar_t* size;
  std::vector<std::string> types;
};

void PrintTo(const TypesCase& types, std::ostream* out) {
  *out << types.name;
}

class FeedTypesTest : public FeedTest, public ::testing::WithParamInterface<TypesCase> {};

TEST_P(FeedTypesTest, TheFeedsOwnSizeAndRateComeFirstThenTheStandardOnes) {
  FeedHost feed;
  ASSERT_TRUE(feed.Start(L"Types", GetParam().format, GetParam().size));
  CLSID slot = {};
  ASSERT_TRUE(feed.WaitReady(&slot));
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  EXPECT_EQ(consumer.OfferedTypes(), GetParam().types);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FeedTypesTest,
    ::testing::Values(
        TypesCase{"portrait_at_60",
                  L"bgra",
                  L"1080x1920@60",
                  {"NV12 1080x1920@60", "YUY2 1080x1920@60", "NV12 1280x720@60",
                   "NV12 1920x1080@60", "NV12 640x480@60", "YUY2 1920x1080@60", "YUY2 1280x720@60",
                   "YUY2 640x480@60", "NV12 1280x720@30", "NV12 1920x1080@30", "NV12 640x480@30",
                   "YUY2 1920x1080@30", "YUY2 1280x720@30", "YUY2 640x480@30"}},
        // A standard size at 30: each type once.
        TypesCase{"standard_at_30",
                  L"nv12",
                  L"1920x1080",
                  {"NV12 1920x1080@30", "YUY2 1920x1080@30", "NV12 1280x720@30", "NV12 640x480@30",
                   "YUY2 1280x720@30", "YUY2 640x480@30"}},
        TypesCase{"odd_size_at_24",
                  L"bgra",
                  L"641x481@24",
                  {"NV12 1280x720@24", "NV12 1920x1080@24", "NV12 640x480@24", "YUY2 1920x1080@24",
                   "YUY2 1280x720@24", "YUY2 640x480@24", "NV12 1280x720@30", "NV12 1920x1080@30",
                   "NV12 640x480@30", "YUY2 1920x1080@30", "YUY2 1280x720@30", "YUY2 640x480@30"}},
        // The highest rate a feed may have is its types' rate too.
        TypesCase{
            "standard_at_120",
            L"nv12",
            L"640x480@120",
            {"NV12 640x480@120", "YUY2 640x480@120", "NV12 1280x720@120", "NV12 1920x1080@120",
             "YUY2 1920x1080@120", "YUY2 1280x720@120", "NV12 1280x720@30", "NV12 1920x1080@30",
             "NV12 640x480@30", "YUY2 1920x1080@30", "YUY2 1280x720@30", "YUY2 640x480@30"}},
        TypesCase{"larger_than_uhd",
                  L"nv12",
                  L"4096x2160",
                  {"NV12 1280x720@30", "NV12 1920x1080@30", "NV12 640x480@30", "YUY2 1920x1080@30",
                   "YUY2 1280x720@30", "YUY2 640x480@30"}}),
    CaseName());

TEST_F(FeedAndConsumer, APortraitFeedIsDeliveredInItsOwnSize) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(L"bgra", L"360x640", MFVideoFormat_NV12, 360, 640, 30));
  // Red above, blue below: in its own size neither bars nor scaling move
  // the edge, which stays at the middle row.
  std::vector<BYTE> frame = SolidFrame(L"bgra", 360, 640, 255, 0, 0);
  const std::vector<BYTE> blue = SolidFrame(L"bgra", 360, 640, 0, 0, 255);
  std::copy(blue.begin() + blue.size() / 2, blue.end(), frame.begin() + frame.size() / 2);
  ASSERT_TRUE(feed_.Write(frame));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kBlue, &picture));  // the centre is the blue half's first row
  EXPECT_EQ(picture.width, 360u);
  EXPECT_EQ(picture.height, 640u);
  EXPECT_TRUE(Near(picture.At(0, 0), kRed));
  EXPECT_TRUE(Near(picture.At(359, 318), kRed));
  EXPECT_TRUE(Near(picture.At(0, 320), kBlue));
  EXPECT_TRUE(Near(picture.At(359, 639), kBlue));
  EXPECT_EQ(feed_.Lines(2).back(), "STREAMING 360x640@30 NV12");
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

TEST_F(FeedAndConsumer, AtSixtyTheConsumerGetsEveryFrameOfAnAppThatSendsSixty) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(L"bgra", L"320x240@60", MFVideoFormat_NV12, 320, 240, 60));
  PacedWriter writer(feed_, 320, 240, 60);
  writer.Start();
  ASSERT_TRUE(UntilNotSlate(*consumer_));
  std::vector<Picture> pictures;
  ASSERT_TRUE(TakePipelined(*consumer_, 3.0, &pictures));
  writer.Stop();
  ASSERT_FALSE(writer.Failed());
  ASSERT_GE(pictures.size(), 2u);
  ExpectKeepingToTheRate(pictures, IntervalAt(60));
  const double seconds =
      static_cast<double>(pictures.back().time - pictures.front().time) / kSecond;
  const double distinct = static_cast<double>(DistinctRuns(pictures)) / seconds;
  // The tick of 30 a second could give 30 at most; the writer's own
  // lateness under load is allowed a quarter.
  EXPECT_GE(distinct, 45.0) << pictures.size() << " samples in " << seconds << " s";
  EXPECT_LE(static_cast<double>(pictures.size()) / seconds, 61.0);
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

TEST_F(FeedAndConsumer, ANewFrameIsDeliveredAtOnceNotAtTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(L"bgra", L"320x240@1", MFVideoFormat_NV12, 320, 240, 1));
  ASSERT_TRUE(feed_.Write(Grey(320, 240, 40)));
  Picture first;
  ASSERT_TRUE(consumer_->Until(Yuv{50, 128, 128}, &first, 20000));
  // A request waits; the next frame is written 1.1 s after the last sample,
  // before the repeat falls due (1.5 s). A tick of one a second would hold
  // it to 2 s after that sample; arrival gives it at once.
  ASSERT_TRUE(consumer_->Request());
  const LONGLONG writeAt = first.time + 11 * kSecond / 10;
  const LONGLONG now = MFGetSystemTime();
  if (writeAt > now) Sleep(static_cast<DWORD>((writeAt - now) / 10000));
  const LONGLONG written = MFGetSystemTime();
  ASSERT_TRUE(feed_.Write(Grey(320, 240, 200)));
  Picture next;
  ASSERT_TRUE(consumer_->Take(&next, 5000));
  EXPECT_GT(CentreLuma(next), 150) << "the repeat came first";
  EXPECT_LT(next.arrived - written, 3 * kSecond / 10)
      << "delivered " << (next.arrived - written) / 10000 << " ms after the write";
  // Stamped when it was published: after the write, before it came.
  EXPECT_GE(next.time, written - kSecond / 100);
  EXPECT_LE(next.time, next.arrived);
  EXPECT_GE(next.time - first.time, IntervalAt(1));
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

// An app that sends at the type's rate, starting at a phase where the
// stream's last sample leaves its first frame to wait: the wait is that
// frame's alone, and each frame after it is delivered as it comes. Were
// each sample held to a whole interval after the one before, every frame
// would wait as long as the first.
TEST_F(FeedAndConsumer, AnAppAtTheTypesRateIsDeliveredAsItSendsWhateverItsPhase) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(L"bgra", L"320x240@2", MFVideoFormat_NV12, 320, 240, 2));
  Picture slate;
  ASSERT_TRUE(consumer_->Next(&slate, 5000));
  ASSERT_TRUE(IsSlate(slate));
  const LONGLONG interval = IntervalAt(2);
  const BYTE levels[] = {40, 90, 140, 190, 230};
  for (size_t k = 0; k < sizeof levels; ++k) {
    ASSERT_TRUE(consumer_->Request());
    // A tenth of an interval after the slate, then one interval apart.
    const LONGLONG writeAt = slate.time + interval / 10 + static_cast<LONGLONG>(k) * interval;
    const LONGLONG now = MFGetSystemTime();
    if (writeAt > now) Sleep(static_cast<DWORD>((writeAt - now) / 10000));
    const LONGLONG written = MFGetSystemTime();
    ASSERT_TRUE(feed_.Write(Grey(320, 240, levels[k])));
    Picture picture;
    ASSERT_TRUE(consumer_->Take(&picture, 5000)) << "frame " << k;
    EXPECT_FALSE(IsSlate(picture)) << "frame " << k;
    if (k == 0) continue;
    EXPECT_LT(picture.arrived - written, 3 * interval / 10)
        << "frame " << k << " came " << (picture.arrived - written) / 10000
        << " ms after its write";
  }
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

TEST_F(FeedAndConsumer, AfterAPauseTheLastFrameComesAgainAtTheTypesRate) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(L"bgra", L"320x240@10", MFVideoFormat_NV12, 320, 240, 10));
  ASSERT_TRUE(feed_.Write(Grey(320, 240, 120)));
  std::vector<Picture> pictures(1);
  ASSERT_TRUE(consumer_->Until(Yuv{119, 128, 128}, &pictures[0]));
  // Nothing more is written: each request is answered with the same frame,
  // the first 1.5 intervals on, the rest one interval apart.
  for (int i = 1; i <= 5; ++i) {
    Picture picture;
    ASSERT_TRUE(consumer_->Next(&picture, 5000)) << "repeat " << i;
    pictures.push_back(picture);
  }
  const LONGLONG interval = IntervalAt(10);
  EXPECT_GE(pictures[1].time - pictures[0].time, interval + interval / 2);
  for (size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_TRUE(Near(pictures[i].At(160, 120), {119, 128, 128})) << "repeat " << i;
    if (i == 1) continue;
    // One interval after the repeat before, as late as a timer and the
    // consumer's next request make it, but never two.
    EXPECT_GE(pictures[i].time - pictures[i - 1].time, interval) << "repeat " << i;
    EXPECT_LT(pictures[i].time - pictures[i - 1].time, 2 * interval) << "repeat " << i;
  }
  // Steady, not stalled: five repeats well within a few seconds.
  EXPECT_LT(pictures.back().time - pictures[0].time, 3 * kSecond);
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

TEST_F(FeedAndConsumer, AnAppFasterThanTheTypeIsCappedAtItsRateNewestFirst) {
  // The app sends 120 a second into a type of 30, a standard one.
  ASSERT_NO_FATAL_FAILURE(StartBoth(L"bgra", L"320x240@120", MFVideoFormat_NV12, 640, 480, 30));
  PacedWriter writer(feed_, 320, 240, 120);
  writer.Start();
  ASSERT_TRUE(UntilNotSlate(*consumer_));
  std::vector<Picture> pictures;
  ASSERT_TRUE(TakePipelined(*consumer_, 2.0, &pictures));
  writer.Stop();
  ASSERT_FALSE(writer.Failed());
  ASSERT_GE(pictures.size(), 2u);
  ExpectKeepingToTheRate(pictures, IntervalAt(30));
  // Each sample a new frame: the newest within its interval, not a queue.
  EXPECT_GE(DistinctRuns(pictures), pictures.size() * 9 / 10);
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
}

TEST_F(FeedTest, TheSlateComesAtTheTypesRateWhileNoHostServesTheSlot) {
  SlotConsumer consumer(module_, feed::kSlotClsids[feed::kSlotCount - 1]);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480, 30));
  std::vector<Picture> pictures;
  for (int i = 0; i < 10; ++i) {
    Picture picture;
    ASSERT_TRUE(consumer.Next(&picture)) << "sample " << i;
    EXPECT_TRUE(IsSlate(picture)) << "sample " << i;
    pictures.push_back(picture);
  }
  ExpectKeepingToTheRate(pictures, IntervalAt(30));
  EXPECT_LT(pictures.back().time - pictures.front().time, 3 * kSecond);
  EXPECT_EQ(consumer.Errors(), std::vector<HRESULT>());
}

}  // namespace
