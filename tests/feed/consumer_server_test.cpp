// The feed host's consumer server in this process, so that the test can
// hold the lock the frame distributor takes while it writes a frame into
// the sections of the attached consumers, see what the server tells its
// owner, and give it an attach window of its own.
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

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

// A connection to a slot's pipe that the test speaks on as it likes, or
// not at all.
class RawConnection {
 public:
  RawConnection() = default;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (done_) CloseHandle(done_);
  }

  // Connects, waiting while every instance is busy.
  ::testing::AssertionResult Open(DWORD slot) {
    wchar_t name[feed::kPipeNameLength];
    feed::SlotPipeName(slot, name);
    const ULONGLONG deadline = GetTickCount64() + 10000;
    for (;;) {
      pipe_ = CreateFileW(name, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) ||
          GetTickCount64() >= deadline) {
        return ::testing::AssertionFailure() << "cannot connect: " << error;
      }
      if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(name, 100);
      Sleep(1);
    }
    openedAt_ = GetTickCount64();
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done_) return ::testing::AssertionFailure() << "no event: " << GetLastError();
    return ::testing::AssertionSuccess();
  }

  // The server's offer, read within 10 s: it has taken the connection.
  ::testing::AssertionResult ReadOffer() {
    feed::FeedOffer offer = {};
    OVERLAPPED read = {};
    read.hEvent = done_;
    ResetEvent(done_);
    if (!ReadFile(pipe_, &offer, sizeof offer, nullptr, &read) &&
        GetLastError() != ERROR_IO_PENDING) {
      return ::testing::AssertionFailure()
             << "no offer: the connection was refused (" << GetLastError() << ")";
    }
    if (WaitForSingleObject(done_, 10000) != WAIT_OBJECT_0) CancelIoEx(pipe_, &read);
    DWORD count = 0;
    if (!GetOverlappedResult(pipe_, &read, &count, TRUE)) {
      return ::testing::AssertionFailure() << "no offer within 10 s: " << GetLastError();
    }
    if (count != sizeof offer || offer.magic != feed::kChannelMagic) {
      return ::testing::AssertionFailure() << "not an offer: " << count << " bytes";
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Send(const void* bytes, DWORD size) {
    OVERLAPPED write = {};
    write.hEvent = done_;
    ResetEvent(done_);
    DWORD count = 0;
    if ((!WriteFile(pipe_, bytes, size, nullptr, &write) && GetLastError() != ERROR_IO_PENDING) ||
        !GetOverlappedResult(pipe_, &write, &count, TRUE) || count != size) {
      return ::testing::AssertionFailure() << "not written: " << GetLastError();
    }
    return ::testing::AssertionSuccess();
  }

  bool StillOpen() const {
    return PeekNamedPipe(pipe_, nullptr, 0, nullptr, nullptr, nullptr) != FALSE;
  }

  // Milliseconds from Open until the server closed the connection, or
  // INFINITE if it had not within the time.
  ULONGLONG ClosedAfter(DWORD timeoutMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (StillOpen()) {
      if (GetTickCount64() >= deadline) return INFINITE;
      Sleep(1);
    }
    return GetTickCount64() - openedAt_;
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE done_ = nullptr;
  ULONGLONG openedAt_ = 0;
};

// A consumer server on a slot it claimed, with the given attach window.
class ServedSlot {
 public:
  explicit ServedSlot(ULONGLONG attachWithinMs = feed::ConsumerServer::kAttachWithinMs)
      : server(attachWithinMs) {}
  ~ServedSlot() {
    server.Stop();
    if (newFrame_) CloseHandle(newFrame_);
  }
  ::testing::AssertionResult Start() {
    HRESULT hr = security_.ForPipe();
    HANDLE first = INVALID_HANDLE_VALUE;
    if (SUCCEEDED(hr)) hr = feed::ClaimSlot(security_, &slot, &first);
    if (FAILED(hr)) return ::testing::AssertionFailure() << "no slot: " << hr;
    newFrame_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!newFrame_) return ::testing::AssertionFailure() << "no event: " << GetLastError();
    const feed::FeedOffer offer = {feed::kChannelMagic, feed::kChannelVersion, 640, 480, 30};
    hr = server.Start(slot, first, &security_, newFrame_, offer, &events);
    if (FAILED(hr)) return ::testing::AssertionFailure() << "not started: " << hr;
    server.Open();
    return ::testing::AssertionSuccess();
  }

  // Until the server has attached or refused a request, or the time is up.
  void AwaitVerdict(DWORD timeoutMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (events.attached + events.refused == 0 && GetTickCount64() < deadline) Sleep(5);
  }

  DWORD slot = 0;
  CountedEvents events;
  feed::ConsumerServer server;

 private:
  feed::ChannelSecurity security_;
  HANDLE newFrame_ = nullptr;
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
    ASSERT_TRUE(stranger.Request(640, 480, 30, {}, other.c_str()));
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

// A connection that says nothing is closed once its attach window is up:
// the window is short, since a source sends its request as soon as it has
// read the offer.
TEST(ConsumerServerTest, AConnectionThatSaysNothingIsClosedWithinTheAttachWindow) {
  ServedSlot served;
  ASSERT_TRUE(served.Start());
  RawConnection silent;
  ASSERT_TRUE(silent.Open(served.slot));
  ASSERT_TRUE(silent.ReadOffer());
  const ULONGLONG closedAfter = silent.ClosedAfter(10000);
  ASSERT_NE(closedAfter, INFINITE) << "never closed";
  // Four windows of 250 ms: far from the fault of ten, whatever the load.
  EXPECT_LT(closedAfter, 1000u) << "closed only after " << closedAfter << " ms";
  EXPECT_EQ(served.events.refused, 0);
}

// With the table full of connections that have not attached, a newcomer
// takes the place of the oldest of them at once, not once the window is
// up. The window is made a minute long, so that none of them runs out of
// time while the test fills the table: the order is certain.
TEST(ConsumerServerTest, ANewcomerToAFullTableTakesThePlaceOfTheOldestUnattached) {
  ServedSlot served(60000);
  ASSERT_TRUE(served.Start());
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (DWORD i = 0; i < feed::ConsumerServer::kMaxConsumers; ++i) {
    silent.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(silent.back()->Open(served.slot)) << "connection " << i;
    ASSERT_TRUE(silent.back()->ReadOffer()) << "connection " << i;
    // The first connected a tick of the clock before the others.
    if (i == 0) Sleep(50);
  }
  RawConnection newcomer;
  ASSERT_TRUE(newcomer.Open(served.slot));
  EXPECT_TRUE(newcomer.ReadOffer()) << "the newcomer was turned away";
  EXPECT_NE(silent[0]->ClosedAfter(10000), INFINITE) << "the oldest was kept";
  for (DWORD i = 1; i < silent.size(); ++i) {
    EXPECT_TRUE(silent[i]->StillOpen()) << "connection " << i << " was closed";
  }
  EXPECT_EQ(served.events.refused, 0);
}

// A first message that is no whole request is no source of ours: it goes
// without a word to the owner, as a source that went would, where a
// refusal would have the feed host report a request it never had.
struct FirstMessageCase {
  const char* name;
  DWORD size;
};

void PrintTo(const FirstMessageCase& row, std::ostream* out) {
  *out << row.name;
}

class FirstMessageTest : public ::testing::TestWithParam<FirstMessageCase> {};

TEST_P(FirstMessageTest, ThatIsNoRequestClosesTheConnectionUnreported) {
  ServedSlot served;
  ASSERT_TRUE(served.Start());
  RawConnection connection;
  ASSERT_TRUE(connection.Open(served.slot));
  ASSERT_TRUE(connection.ReadOffer());
  std::vector<BYTE> message(GetParam().size, 0x5a);
  ASSERT_TRUE(connection.Send(message.data(), GetParam().size));
  // Sooner than the attach window, which would close it too.
  const ULONGLONG closedAfter = connection.ClosedAfter(10000);
  ASSERT_NE(closedAfter, INFINITE) << "never closed";
  EXPECT_EQ(served.events.refused, 0) << "reported as a refused request";
  EXPECT_EQ(served.events.attached, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstMessageTest,
    ::testing::Values(FirstMessageCase{"short", 3},
                      FirstMessageCase{"one_byte_short", sizeof(feed::AttachRequest) - 1},
                      FirstMessageCase{"one_byte_long", sizeof(feed::AttachRequest) + 1}),
    CaseName());

// The rates a request may ask for, at each side of both bounds.
struct RequestRateCase {
  const char* name;
  UINT32 fps;
  bool attached;
};

void PrintTo(const RequestRateCase& row, std::ostream* out) {
  *out << row.name;
}

class RequestRateTest : public ::testing::TestWithParam<RequestRateCase> {};

TEST_P(RequestRateTest, IsTakenWithinTheFeedsBoundsAndRefusedOutside) {
  ServedSlot served;
  ASSERT_TRUE(served.Start());
  SteppedSource source;
  ASSERT_TRUE(source.Connect(served.slot));
  ASSERT_TRUE(source.Request(640, 480, GetParam().fps));
  served.AwaitVerdict(10000);
  EXPECT_EQ(served.events.attached, GetParam().attached ? 1 : 0);
  EXPECT_EQ(served.events.refused, GetParam().attached ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestRateTest,
                         ::testing::Values(RequestRateCase{"none", 0, false},
                                           RequestRateCase{"lowest", feed::kMinFeedRate, true},
                                           RequestRateCase{"highest", feed::kMaxFeedRate, true},
                                           RequestRateCase{"past_the_highest",
                                                           feed::kMaxFeedRate + 1, false}),
                         CaseName());

// A request the server must refuse, whatever else in it is right: what
// it would attach to is no frame section of the size and shape it asks for,
// and writing frames into it would go past its end or between its buffers.
struct SpoiltCase {
  const char* name;
  Spoiling spoil;
};

void PrintTo(const SpoiltCase& row, std::ostream* out) {
  *out << row.name;
}

class SpoiltRequestTest : public ::testing::TestWithParam<SpoiltCase> {};

TEST_P(SpoiltRequestTest, IsRefused) {
  ServedSlot served;
  ASSERT_TRUE(served.Start());
  SteppedSource source;
  ASSERT_TRUE(source.Connect(served.slot));
  ASSERT_TRUE(source.Request(640, 480, 30, GetParam().spoil));
  served.AwaitVerdict(10000);
  EXPECT_EQ(served.events.attached, 0);
  EXPECT_EQ(served.events.refused, 1);
}

const UINT32 kFrameBytes = feed::ChannelFrameBytes(feed::kFourccNv12, 640, 480);

INSTANTIATE_TEST_SUITE_P(
    Table, SpoiltRequestTest,
    ::testing::Values(
        SpoiltCase{"an_odd_height", {[](feed::AttachRequest& r) { r.height = 481; }}},
        SpoiltCase{"an_odd_width", {[](feed::AttachRequest& r) { r.width = 641; }}},
        SpoiltCase{"a_section_a_buffer_short", {nullptr, feed::AlignedToSection(kFrameBytes)}},
        SpoiltCase{"buffers_further_apart_than_a_frame",
                   {nullptr, 0, [](feed::SectionHeader& h) { h.bufferStride += 4096; }}},
        SpoiltCase{"a_header_of_another_size",
                   {nullptr, 0, [](feed::SectionHeader& h) { h.height = 240; }}},
        SpoiltCase{"a_name_without_its_end", {[](feed::AttachRequest& r) {
                     std::fill(std::begin(r.section), std::end(r.section), L'A');
                   }}}),
    CaseName());

}  // namespace
