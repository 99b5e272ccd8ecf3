// The channel against what else may reach it: processes that connect to a
// slot's pipe and say nothing, names squatted before the source takes them.
#include "FeedFixture.h"
#include "feed/FeedSlots.h"

namespace {

std::wstring PipeOf(REFCLSID slot) {
  wchar_t name[feed::kPipeNameLength];
  feed::SlotPipeName(static_cast<DWORD>(feed::SlotOfClsid(slot)), name);
  return name;
}

TEST_F(FeedTest, ConnectionsThatNeverAttachDoNotKeepTheConsumerOut) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Crowded", L"bgra", L"32x32"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  // More than the feed host's table holds, opened again as they are closed.
  HostProcess idle;
  HostLaunch launch;
  launch.executable = TestFolder() + L"feed_idle_connections.exe";
  launch.arguments = {PipeOf(slot), L"40"};
  ASSERT_TRUE(idle.Start(launch)) << GetLastError();
  ASSERT_TRUE(idle.WaitForLine(30000));
  ASSERT_EQ(idle.Output().compare(0, 8, "HOLDING "), 0) << idle.Output();
  ASSERT_GE(atoi(idle.Output().c_str() + 8), 40) << "too few connections to fill the table";

  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 32, 32, 255, 0, 0)));
  Picture picture;
  EXPECT_TRUE(consumer.Until(kRed, &picture)) << "the idle connections kept the consumer out";
  const std::vector<std::string> lines = feed.Lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "STREAMING 640x480 NV12");
  idle.CloseInput();
  DWORD status = 0;
  EXPECT_TRUE(idle.WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
}

}  // namespace
