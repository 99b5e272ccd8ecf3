// The feed host's consumer server in this process, so that the test can
// hold the lock the frame distributor takes while it writes a frame into
// the sections of the attached consumers.
#include <atomic>

#include "FeedFixture.h"
#include "SteppedSource.h"
#include "feed/ChannelSecurity.h"
#include "feed/FeedSlots.h"
#include "feed/host/ConsumerServer.h"
#include "feed/host/SlotClaim.h"

namespace {

class CountedEvents : public feed::ConsumerEvents {
 public:
  void Attached(const feed::AttachRequest&) override { ++attached; }
  void AllDetached() override {}
  void Refused(HRESULT) override { ++refused; }
  std::atomic<int> attached{0};
  std::atomic<int> refused{0};
};

// Waits until the count reaches `count`, taking the consumer's samples,
// which drive its source's attaching.
bool ReachedWithin(const std::atomic<int>& counted, int count, SlotConsumer* consumer,
                   DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (counted < count) {
    if (GetTickCount64() >= deadline) return false;
    Picture picture;
    if (consumer) {
      consumer->Next(&picture);
    } else {
      Sleep(5);
    }
  }
  return true;
}

// A source's request read while the distributor writes frames waits for
// it: attaching maps the section the distributor would then write to.
TEST_F(FeedTest, AnAttachWaitsForTheDistributorsLock) {
  feed::ChannelSecurity security;
  ASSERT_EQ(security.ForPipe(), S_OK);
  DWORD slot = 0;
  HANDLE first = INVALID_HANDLE_VALUE;
  ASSERT_EQ(feed::ClaimSlot(security, &slot, &first), S_OK);
  const HANDLE newFrame = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(newFrame, nullptr);
  CountedEvents events;
  feed::ConsumerServer server;
  const feed::FeedOffer offer = {feed::kChannelMagic, feed::kChannelVersion, 640, 480, 30};
  ASSERT_EQ(server.Start(slot, first, &security, newFrame, offer, &events), S_OK);
  server.Open();
  {
    SlotConsumer attached(module_, feed::kSlotClsids[slot]);
    ASSERT_EQ(attached.Status(), S_OK);
    ASSERT_TRUE(attached.Start(MFVideoFormat_NV12, 640, 480));
    ASSERT_TRUE(ReachedWithin(events.attached, 1, &attached, 10000)) << "the feed source";
    SteppedSource next;
    ASSERT_TRUE(next.Connect(slot));
    // The feed source's instance, this one's, and the one listening next.
    ASSERT_TRUE(next.InstancesWithin(3, 10000)) << "the server did not take the connection";
    Sleep(50);  // and its table

    int visits = 0;
    bool attachedMeanwhile = false;
    server.ForEachAttached([&](feed::Consumer&) {
      if (visits++ > 0) return;  // the source that came meanwhile
      ASSERT_TRUE(next.Request(640, 480));
      attachedMeanwhile = ReachedWithin(events.attached, 2, nullptr, 500);
    });
    ASSERT_GE(visits, 1) << "the feed source was not attached";
    EXPECT_FALSE(attachedMeanwhile) << "a source attached while the distributor held the lock";
    EXPECT_TRUE(ReachedWithin(events.attached, 2, nullptr, 10000))
        << "the request was not taken once the lock was let go";
    EXPECT_EQ(events.refused, 0);
  }
  server.Stop();
  CloseHandle(newFrame);
}

// A request naming a section of any other form than a source's is refused
// and its connection closed, though the section it names is there and
// well made: the host opens no object of a name it did not expect.
TEST_F(FeedTest, ASectionNameOfAnotherFormIsRefusedAndItsConnectionClosed) {
  feed::ChannelSecurity security;
  ASSERT_EQ(security.ForPipe(), S_OK);
  DWORD slot = 0;
  HANDLE first = INVALID_HANDLE_VALUE;
  ASSERT_EQ(feed::ClaimSlot(security, &slot, &first), S_OK);
  const HANDLE newFrame = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(newFrame, nullptr);
  CountedEvents events;
  feed::ConsumerServer server;
  const feed::FeedOffer offer = {feed::kChannelMagic, feed::kChannelVersion, 640, 480, 30};
  ASSERT_EQ(server.Start(slot, first, &security, newFrame, offer, &events), S_OK);
  server.Open();
  {
    const std::wstring other = L"Local\\QuillmereFeedTest-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-named-by-a-stranger";
    SteppedSource stranger;
    ASSERT_TRUE(stranger.Connect(slot));
    ASSERT_TRUE(stranger.Request(640, 480, other.c_str()));
    EXPECT_TRUE(ReachedWithin(events.refused, 1, nullptr, 10000)) << "the request was taken";
    EXPECT_TRUE(stranger.ClosedWithin(10000)) << "the connection stayed open";
    EXPECT_EQ(events.attached, 0);

    // The same request under a name of a source's own form is taken.
    SteppedSource source;
    ASSERT_TRUE(source.Connect(slot));
    ASSERT_TRUE(source.Request(640, 480));
    EXPECT_TRUE(ReachedWithin(events.attached, 1, nullptr, 10000)) << "a source's request";
  }
  server.Stop();
  CloseHandle(newFrame);
}

}  // namespace
