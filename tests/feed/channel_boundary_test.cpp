// The channel against what else may reach it: processes that connect to a
// slot's pipe and say nothing, names squatted before the source takes them,
// a pipe of another owner in the slot, and the frame server's threads that
// come and go under the source.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeFeedHost.h"
#include "FeedFixture.h"
#include "ImportHook.h"
#include "SteppedSource.h"
#include "feed/FeedSlots.h"
#include "feed/FrameExchange.h"
#include "feed/SectionName.h"
#include "feed/host/ConsumerServer.h"

namespace {

std::wstring PipeOf(REFCLSID slot) {
  wchar_t name[feed::kPipeNameLength];
  feed::SlotPipeName(static_cast<DWORD>(feed::SlotOfClsid(slot)), name);
  return name;
}

// Another process holding that many connections to the slot's pipe that
// never attach, each opened again as the feed host closes it. Call it in
// ASSERT_NO_FATAL_FAILURE.
void HoldIdleConnections(HostProcess& idle, REFCLSID slot, int count) {
  HostLaunch launch;
  launch.executable = TestFolder() + L"feed_idle_connections.exe";
  launch.arguments = {PipeOf(slot), std::to_wstring(count)};
  ASSERT_TRUE(idle.Start(launch)) << GetLastError();
  ASSERT_TRUE(idle.WaitForLine(30000));
  ASSERT_EQ(idle.Output().compare(0, 8, "HOLDING "), 0) << idle.Output();
  ASSERT_GE(atoi(idle.Output().c_str() + 8), count) << "too few connections held";
}

TEST_F(FeedTest, ConnectionsThatNeverAttachDoNotKeepTheConsumerOut) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Crowded", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  // More than the feed host's table holds.
  HostProcess idle;
  ASSERT_NO_FATAL_FAILURE(HoldIdleConnections(idle, slot, 40));

  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  Picture picture;
  EXPECT_TRUE(consumer.Until(kRed, &picture)) << "the idle connections kept the consumer out";
  const std::vector<std::string> lines = feed.Lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "STREAMING 640x480@30 NV12");
  idle.CloseInput();
  DWORD status = 0;
  EXPECT_TRUE(idle.WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
}

// Connections that have not attached are no consumers: when the one that
// attached stops, IDLE follows, whatever else holds the pipe.
TEST_F(FeedTest, IdleFollowsTheLastConsumerWhateverElseIsConnected) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Watched", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  HostProcess idle;
  ASSERT_NO_FATAL_FAILURE(HoldIdleConnections(idle, slot, 2));

  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  Picture picture;
  ASSERT_TRUE(consumer.Until(kRed, &picture));
  ASSERT_TRUE(consumer.Stop());
  const std::vector<std::string> lines = feed.Lines(3);
  ASSERT_EQ(lines.size(), 3u) << "no IDLE after the consumer stopped";
  EXPECT_EQ(lines[1], "STREAMING 640x480@30 NV12");
  EXPECT_EQ(lines[2], "IDLE");
  idle.CloseInput();
  DWORD status = 0;
  EXPECT_TRUE(idle.WaitForExit(30000, &status));
}

// How many of the feed host's lines are STREAMING lines.
size_t StreamingLines(const std::vector<std::string>& lines) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.compare(0, 10, "STREAMING ") == 0 ? 1 : 0;
  return count;
}

// Takes samples until the feed host has said STREAMING `count` times; a
// source that found the pipe busy tries again at a frame.
::testing::AssertionResult PullUntilStreaming(FeedHost& feed, SlotConsumer& consumer,
                                              size_t count) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (StreamingLines(feed.Lines(0, 0)) < count) {
    Picture picture;
    if (GetTickCount64() >= deadline || !consumer.Next(&picture)) {
      return ::testing::AssertionFailure() << "consumer " << count << " did not attach";
    }
  }
  return ::testing::AssertionSuccess();
}

// With the table full of consumers that have attached, one more is turned
// away, and the feed host serves the others on; it gets in once one goes.
TEST_F(FeedTest, AConsumerPastTheTableWaitsAndTheOthersAreServed) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Full", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  std::vector<std::unique_ptr<SlotConsumer>> consumers;
  for (size_t i = 1; i <= feed::ConsumerServer::kMaxConsumers; ++i) {
    consumers.push_back(std::make_unique<SlotConsumer>(module_, slot));
    ASSERT_EQ(consumers.back()->Status(), S_OK);
    ASSERT_TRUE(consumers.back()->Start(MFVideoFormat_NV12, 640, 480));
    ASSERT_TRUE(PullUntilStreaming(feed, *consumers.back(), i));
  }

  SlotConsumer extra(module_, slot);
  ASSERT_EQ(extra.Status(), S_OK);
  ASSERT_TRUE(extra.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  Picture picture;
  // Long enough for the extra source to try again several times.
  for (int i = 0; i < 45; ++i) {
    ASSERT_TRUE(extra.Next(&picture)) << "sample " << i;
    ASSERT_TRUE(IsSlate(picture)) << "the consumer past the table had frames at sample " << i;
  }
  for (size_t i = 0; i < consumers.size(); ++i) {
    ASSERT_TRUE(consumers[i]->Until(kRed, &picture)) << "consumer " << i + 1;
  }
  std::vector<std::string> lines = feed.Lines(0, 0);
  EXPECT_EQ(StreamingLines(lines), consumers.size()) << "a line for the consumer past the table";
  EXPECT_TRUE(feed.Process().StillRunningAfter(0));

  consumers.front().reset();
  EXPECT_TRUE(extra.Until(kRed, &picture)) << "no place for the extra consumer once one went";
  lines = feed.Lines(0, 0);
  EXPECT_EQ(StreamingLines(lines), consumers.size() + 1);
  EXPECT_EQ(lines.back().compare(0, 10, "STREAMING "), 0) << "no IDLE while consumers remain";
}

// A connection that goes without a word was never a consumer: no IDLE
// follows it, and the first consumer's STREAMING comes next.
TEST_F(FeedTest, AConnectionThatGoesWithoutAWordAddsNoLine) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Quiet", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  {
    SteppedSource silent;
    ASSERT_TRUE(silent.Connect(static_cast<DWORD>(feed::SlotOfClsid(slot))));
    ASSERT_TRUE(silent.InstancesWithin(2, 10000)) << "the feed host did not take the connection";
  }
  Sleep(100);  // for the feed host to see it gone
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  const std::vector<std::string> lines = feed.Lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].compare(0, 10, "STREAMING "), 0) << lines[1];
}

// A source that writes its exchange word badly, with an index past the
// three buffers, gets frames in its first buffer again; the feed host
// writes nothing past its section and serves the other consumer on.
TEST_F(FeedTest, ASourcesBadExchangeIndexKeepsTheFeedHostInItsSection) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Vandal", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_EQ(feed.Lines(2).size(), 2u) << "the consumer did not attach";
  SteppedSource vandal;
  ASSERT_TRUE(vandal.Connect(static_cast<DWORD>(feed::SlotOfClsid(slot))));
  ASSERT_TRUE(vandal.Request(640, 480));
  ASSERT_EQ(feed.Lines(3).size(), 3u) << "the stepped source did not attach";
  const BYTE colours[][3] = {{255, 0, 0}, {0, 0, 255}};
  for (int i = 0; i < 10; ++i) {
    InterlockedExchange(&vandal.Header()->exchange, 3 | feed::kFresh);
    const BYTE* rgb = colours[i % 2];
    ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, rgb[0], rgb[1], rgb[2]))) << "frame " << i;
    Picture picture;
    ASSERT_TRUE(consumer.Until(i % 2 ? kBlue : kRed, &picture)) << "frame " << i;
  }
  EXPECT_TRUE(feed.Process().StillRunningAfter(0));
  feed.Process().CloseInput();
  DWORD status = 0;
  ASSERT_TRUE(feed.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
}

TEST_F(FeedTest, SquattedSectionNamesDoNotDelayTheFeed) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Squatted", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  // Events under every name a guessable scheme (slot, process, counter)
  // would give this process's sources next; each such refusal cost half a
  // second of slate.
  std::vector<HANDLE> squatters;
  for (int n = 1; n <= 200; ++n) {
    const std::wstring name = L"Global\\QuillmereFeed-" +
                              std::to_wstring(feed::SlotOfClsid(slot) + 1) + L"-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n);
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr) << GetLastError();
    squatters.push_back(event);
  }
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  Picture picture;
  EXPECT_TRUE(consumer.Until(kRed, &picture));
  for (HANDLE event : squatters) CloseHandle(event);
}

// Takes the frame event's name the moment the source has made its first
// section under a fresh name, before the source can make the event: from
// inside the source's own call, through its import of CreateFileMappingW.
namespace squat {
decltype(&CreateFileMappingW) makeSection = nullptr;
std::atomic<bool> armed{false};
wchar_t section[feed::kSectionNameLength] = {};
HANDLE event = nullptr;

HANDLE WINAPI MakeSectionThenSquat(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                                   DWORD sizeHigh, DWORD sizeLow, const wchar_t* name) {
  const HANDLE made = makeSection(file, security, protect, sizeHigh, sizeLow, name);
  // The source reads the create's own status after it.
  const DWORD status = GetLastError();
  wchar_t eventName[feed::kSectionNameLength];
  if (made && name && feed::ArrivalEventName(name, eventName) && armed.exchange(false)) {
    wcsncpy(section, name, feed::kSectionNameLength - 1);
    event = CreateEventW(nullptr, TRUE, FALSE, eventName);
  }
  SetLastError(status);
  return made;
}
}  // namespace squat

// A frame event someone else made under the fresh section's name is not
// the source's to wait on, nor one the feed host should be told to set:
// that attach is given up, and the next one, with new bits, is asked for.
TEST_F(FeedTest, AFrameEventMadeFirstBySomeoneElseIsNotAttachedTo) {
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  ImportHook hook(GetModuleHandleW(L"QuillmereFeedSource.dll"), "KERNEL32.dll",
                  "CreateFileMappingW", reinterpret_cast<void*>(&squat::MakeSectionThenSquat));
  ASSERT_TRUE(hook.Hooked()) << "the source imports no CreateFileMappingW";
  squat::makeSection = reinterpret_cast<decltype(&CreateFileMappingW)>(hook.Original());
  squat::armed = true;
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  // The attach given up is a connection that goes without a word.
  Heard heard = Heard::Silence;
  for (int attach = 0; attach < 4 && heard == Heard::Silence; ++attach) {
    heard = HearFrom(host, consumer, &request);
  }
  ASSERT_FALSE(squat::armed) << "the source made no section";
  ASSERT_NE(squat::event, nullptr) << GetLastError();
  ASSERT_EQ(heard, Heard::Request);
  EXPECT_STRNE(request.section, squat::section) << "attached beside the squatter's event";
  EXPECT_EQ(WaitForSingleObject(squat::event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(squat::event);
  squat::event = nullptr;
}

// After its offer a feed host says nothing: one that sends anything more
// is no host of ours, and the source lets it go at its next frame.
TEST_F(FeedTest, AFeedHostThatSaysMoreAfterItsOfferIsLetGo) {
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  ASSERT_EQ(HearFrom(host, consumer, &request), Heard::Request);
  const char more = 'x';
  ASSERT_TRUE(host.Say(&more, 1)) << GetLastError();
  const ULONGLONG deadline = GetTickCount64() + 10000;
  Picture picture;
  while (!host.SourceGone() && GetTickCount64() < deadline) ASSERT_TRUE(consumer.Next(&picture));
  EXPECT_TRUE(host.SourceGone()) << "the source kept to a host that spoke again";
}

// An offer cut short is no feed host's of ours: the source sends no
// request on that connection, however often it tries.
TEST_F(FeedTest, AShortOfferGetsNoRequest) {
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  host.ShortenOffer(sizeof(UINT32));
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  int silent = 0;
  for (int attach = 0; attach < 3; ++attach) {
    const Heard heard = HearFrom(host, consumer, &request);
    ASSERT_NE(heard, Heard::Request)
        << "a request after an offer of " << sizeof(feed::FeedOffer) - sizeof(UINT32) << " bytes";
    silent += heard == Heard::Silence ? 1 : 0;
  }
  EXPECT_EQ(silent, 3) << "the source stopped trying";
}

// <prefix>QuillmereFeed-8-<32 hex digits>
::testing::AssertionResult IsRandomName(const wchar_t* section, const std::wstring& prefix) {
  const std::wstring name = section;
  const std::wstring start = prefix + L"QuillmereFeed-8-";
  if (name.compare(0, start.size(), start) != 0 || name.size() != start.size() + 32 ||
      name.find_first_not_of(L"0123456789abcdef", start.size()) != std::wstring::npos) {
    return ::testing::AssertionFailure() << "not " << ::testing::PrintToString(start)
                                         << " and 128 bits: " << ::testing::PrintToString(name);
  }
  return ::testing::AssertionSuccess();
}

TEST_F(FeedTest, EachSectionHasRandomBitsInTheSessionsNamespace) {
  // Activated before the host is there, so that its only connections are
  // its attaches: activation reads a host's offer and goes.
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  const std::wstring prefix = feed::SectionNamespace(session);
  feed::AttachRequest first = {}, second = {};
  ASSERT_EQ(HearFrom(host, consumer, &first), Heard::Request);
  EXPECT_TRUE(IsRandomName(first.section, prefix));
  // The host goes; the source attaches again, with a new name.
  host.Drop();
  ASSERT_EQ(HearFrom(host, consumer, &second), Heard::Request);
  EXPECT_TRUE(IsRandomName(second.section, prefix));
  EXPECT_STRNE(first.section, second.section);
}

TEST_F(FeedTest, SourceKeepsToTheOwnerOfTheFirstFeedHostItAttachedTo) {
  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  {
    FakeFeedHost own;
    ASSERT_TRUE(own.Create(kFakeHostSlot, L"O:" + user + L"D:P(A;;GA;;;" + user + L")"));
    ASSERT_EQ(HearFrom(own, consumer, &request), Heard::Request) << "the user's own host";
  }
  {
    // The slot's pipe made again by another owner, as another user could
    // once the first feed host has gone: the source looks and goes.
    FakeFeedHost other;
    ASSERT_TRUE(other.Create(kFakeHostSlot, L"O:S-1-5-32-544D:P(A;;GA;;;" + user + L")"));
    for (int connection = 0; connection < 3; ++connection) {
      ASSERT_EQ(HearFrom(other, consumer, &request), Heard::Silence)
          << "connection " << connection << " to another owner's pipe";
    }
    Picture picture;
    ASSERT_TRUE(consumer.Next(&picture));
    EXPECT_TRUE(IsSlate(picture));
  }
  FakeFeedHost ownAgain;
  ASSERT_TRUE(ownAgain.Create(kFakeHostSlot, L"O:" + user + L"D:P(A;;GA;;;" + user + L")"));
  EXPECT_EQ(HearFrom(ownAgain, consumer, &request), Heard::Request) << "the user's host again";
  EXPECT_EQ(consumer.Errors(), std::vector<HRESULT>());
}

// A feed host that writes the exchange word badly, with an index past the
// three buffers, is no longer trusted: the camera shows the slate, and the
// source reads nothing past its section (where it would fault).
TEST_F(FeedTest, AnExchangeIndexPastTheBuffersGivesTheSlate) {
  // Activated before the host is there, so that its only connections are
  // its attaches: activation reads a host's offer and goes.
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  ASSERT_EQ(HearFrom(host, consumer, &request), Heard::Request);
  const HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, request.section);
  ASSERT_NE(section, nullptr) << GetLastError();
  auto* header = static_cast<feed::SectionHeader*>(
      MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(feed::SectionHeader)));
  ASSERT_NE(header, nullptr) << GetLastError();
  InterlockedExchange(&header->exchange, 3 | feed::kFresh);
  for (int i = 0; i < 10; ++i) {
    Picture picture;
    ASSERT_TRUE(consumer.Next(&picture)) << "sample " << i;
    EXPECT_TRUE(IsSlate(picture)) << "sample " << i;
  }
  EXPECT_EQ(consumer.Errors(), std::vector<HRESULT>());
  UnmapViewOfFile(header);
  CloseHandle(section);
}

// A source made while the slot's one instance is taken by another
// connection waits for the feed host to listen again, and reads its offer:
// it does not take the busy pipe for a slot nobody serves. The test stands
// in for the feed host, which frees its instance a little after the source
// has found it busy and long before the source's wait for one would end.
TEST_F(FeedTest, ASourceMadeWhileTheSlotsInstancesAreBusyStillReadsTheOffer) {
  constexpr DWORD kBusyForMs = 100;
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  const std::wstring pipe = PipeOf(feed::kSlotClsids[kFakeHostSlot]);
  const HANDLE other = CreateFileW(pipe.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  std::atomic<bool> made{false};
  std::thread feedHost([&] {
    Sleep(kBusyForMs);
    host.Drop();  // the other connection goes, and the instance listens again
    feed::AttachRequest request = {};
    while (!made) {
      host.Poll(&request);  // writes the offer to the source that connects
      Sleep(1);
    }
  });
  std::vector<std::string> types;
  {
    SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
    made = true;
    feedHost.join();
    ASSERT_EQ(consumer.Status(), S_OK);
    types = consumer.OfferedTypes();
  }
  CloseHandle(other);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0], "NV12 640x480@30") << "the standard types: no offer was read";
}

TEST_F(FeedTest, ThreadsThatEndAfterEachCallDetachNothing) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Threads", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  // Every call on a thread of its own that ends as soon as it returns, as
  // the frame server's threads may.
  ::testing::AssertionResult started = ::testing::AssertionFailure();
  std::thread([&] { started = consumer.Start(MFVideoFormat_NV12, 640, 480); }).join();
  ASSERT_TRUE(started);
  ASSERT_EQ(feed.Lines(2).size(), 2u) << "the consumer did not attach";
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  Picture picture;
  ::testing::AssertionResult red = ::testing::AssertionFailure();
  std::thread([&] { red = consumer.Until(kRed, &picture); }).join();
  ASSERT_TRUE(red);
  for (int i = 0; i < 45; ++i) {
    ::testing::AssertionResult next = ::testing::AssertionFailure();
    std::thread([&] { next = consumer.Next(&picture); }).join();
    ASSERT_TRUE(next);
    EXPECT_TRUE(Near(picture.At(320, 240), kRed)) << "frame " << i;
  }
  const std::vector<std::string> lines = feed.Lines(3, 1000);
  ASSERT_EQ(lines.size(), 2u) << "a line after STREAMING: " << lines.back();
  EXPECT_EQ(lines[1], "STREAMING 640x480@30 NV12");
  EXPECT_EQ(consumer.Errors(), std::vector<HRESULT>());
}

}  // namespace
