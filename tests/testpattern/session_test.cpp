// A consumer the source's author did not write: the platform's own media
// session pulls paced frames from the source into a sample grabber sink.
#include <stdio.h>

#include <vector>

#include "SampleGrabberSession.h"
#include "TestPatternModule.h"

namespace {

constexpr LONGLONG kInterval = 333333;

using MediaSessionTest = SourceTest;

TEST_F(MediaSessionTest, PullsPacedFramesIntoASampleGrabber) {
  SampleGrabberSession session;
  ASSERT_NO_FATAL_FAILURE(session.Start(source_.Get(), 1));  // NV12 640x480
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (session.Frames().size() < 15 && GetTickCount64() < deadline) Sleep(10);
  session.Stop();

  const std::vector<GrabbedFrame> frames = session.Frames();
  ASSERT_GE(frames.size(), 15u) << "the session pulled too few frames";
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].major, MFMediaType_Video);
    EXPECT_EQ(frames[i].size, 640u * 480 * 3 / 2);
    EXPECT_EQ(frames[i].duration, kInterval);
    if (i == 0) continue;
    const LONGLONG step = frames[i].time - frames[i - 1].time;
    EXPECT_GT(step, 0);
    EXPECT_EQ(step % kInterval, 0) << "times rise by whole frame intervals";
  }
  const GrabbedFrame& last = frames.back();
  printf("media session: %zu frames, times %lld to %lld (%lld intervals)\n", frames.size(),
         frames.front().time, last.time, (last.time - frames.front().time) / kInterval);
}

}  // namespace
