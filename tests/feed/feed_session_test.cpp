// A consumer the source's author did not write: the platform's own media
// session pulls a feed's frames into a sample grabber sink.
#include <vector>

#include "FeedFixture.h"
#include "SampleGrabberSession.h"

namespace {

constexpr DWORD kWidth = 640, kHeight = 480;

std::vector<Yuv> Centres(const std::vector<GrabbedFrame>& frames) {
  std::vector<Yuv> centres;
  for (const GrabbedFrame& frame : frames) {
    if (frame.size == kWidth * kHeight * 3 / 2) {
      centres.push_back({frame.centre[0], frame.centre[1], frame.centre[2]});
    }
  }
  return centres;
}

TEST_F(FeedTest, MediaSessionPullsTheFeedsFramesIntoASampleGrabber) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Session feed", L"bgra", L"64x48"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);

  SampleGrabberSession session;
  // NV12 640x480: after the feed's own 64x48 in NV12 and YUY2, and the
  // standard NV12 1280x720 and 1920x1080.
  ASSERT_NO_FATAL_FAILURE(session.Start(consumer.Source(), 4));
  // The slate first, then the feed's red once it is written.
  const ULONGLONG slateBy = GetTickCount64() + 10000;
  while (Centres(session.Frames()).size() < 3 && GetTickCount64() < slateBy) Sleep(10);
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 64, 48, 255, 0, 0)));
  const ULONGLONG redBy = GetTickCount64() + 10000;
  size_t reds = 0;
  while (reds < 10 && GetTickCount64() < redBy) {
    reds = 0;
    for (const Yuv& centre : Centres(session.Frames())) reds += IsNear(centre, kRed) ? 1 : 0;
    Sleep(10);
  }
  session.Stop();

  const std::vector<GrabbedFrame> frames = session.Frames();
  const std::vector<Yuv> centres = Centres(frames);
  EXPECT_EQ(centres.size(), frames.size()) << "frames not of the format's size";
  ASSERT_GE(centres.size(), 3u);
  EXPECT_FALSE(IsNear(centres.front(), kRed)) << "red before it was written";
  EXPECT_GE(reds, 10u) << "the session pulled too few red frames";
  // Once red, red to the end: the last frame repeats.
  bool seenRed = false;
  for (const Yuv& centre : centres) {
    if (IsNear(centre, kRed))
      seenRed = true;
    else
      EXPECT_FALSE(seenRed) << "a frame after the red one was not red";
  }
}

}  // namespace
