// The three-buffer exchange on its own: ownership, newest wins, and a
// writer and a reader at full speed on two threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "feed/FrameExchange.h"

namespace {

using feed::kFirstExchangeWord;
using feed::kFirstReaderBuffer;
using feed::kFirstWriterBuffer;
using feed::PublishBuffer;
using feed::TakeBuffer;

// Each of the three buffers belongs to exactly one of writer, reader, word.
bool Distinct(LONG writer, LONG reader, LONG word) {
  const LONG held = word & 3;
  return writer != reader && writer != held && reader != held && writer < 3 && reader < 3 &&
         held < 3;
}

TEST(FrameExchange, NothingToTakeBeforeThePublish) {
  volatile LONG word = kFirstExchangeWord;
  bool fresh = true;
  EXPECT_EQ(TakeBuffer(&word, kFirstReaderBuffer, &fresh), kFirstReaderBuffer);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(word, kFirstExchangeWord);
}

TEST(FrameExchange, TheNewestPublishWinsAndEachTakeIsFreshOnce) {
  volatile LONG word = kFirstExchangeWord;
  LONG writer = kFirstWriterBuffer;
  LONG reader = kFirstReaderBuffer;
  const LONG first = writer;
  writer = PublishBuffer(&word, writer);
  EXPECT_TRUE(Distinct(writer, reader, word));
  const LONG second = writer;
  writer = PublishBuffer(&word, writer);
  EXPECT_TRUE(Distinct(writer, reader, word));
  // The first, never taken, went back to the writer.
  EXPECT_EQ(writer, first);
  bool fresh = false;
  reader = TakeBuffer(&word, reader, &fresh);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(reader, second);
  EXPECT_TRUE(Distinct(writer, reader, word));
  reader = TakeBuffer(&word, reader, &fresh);
  EXPECT_FALSE(fresh) << "taken twice";
  EXPECT_EQ(reader, second);
}

TEST(FrameExchange, APublishSaysWhetherItReplacedAFrameNeverTaken) {
  volatile LONG word = kFirstExchangeWord;
  LONG writer = kFirstWriterBuffer;
  LONG reader = kFirstReaderBuffer;
  bool replaced = true;
  writer = PublishBuffer(&word, writer, &replaced);
  EXPECT_FALSE(replaced) << "nothing was published before";
  writer = PublishBuffer(&word, writer, &replaced);
  EXPECT_TRUE(replaced);
  bool fresh = false;
  reader = TakeBuffer(&word, reader, &fresh);
  ASSERT_TRUE(fresh);
  writer = PublishBuffer(&word, writer, &replaced);
  EXPECT_FALSE(replaced) << "the one before was taken";
  EXPECT_TRUE(Distinct(writer, reader, word));
}

TEST(FrameExchange, AWriterAndAReaderOnTwoThreadsNeverShareABuffer) {
  // Each buffer holds a frame number written twice, at its start and its
  // end, with the writer busy between; a reader that ever sees the two
  // differ, or a number go back, shares a buffer with the writer.
  struct Buffer {
    std::atomic<ULONGLONG> start{0};
    volatile ULONGLONG padding[64] = {};
    std::atomic<ULONGLONG> end{0};
  };
  Buffer buffers[3];
  volatile LONG word = kFirstExchangeWord;
  constexpr ULONGLONG kFrames = 200000;
  std::atomic<bool> torn{false}, backwards{false};
  std::thread writer([&] {
    LONG back = kFirstWriterBuffer;
    for (ULONGLONG frame = 1; frame <= kFrames; ++frame) {
      buffers[back].start = frame;
      for (auto& unit : buffers[back].padding) unit = frame;
      buffers[back].end = frame;
      back = PublishBuffer(&word, back);
    }
  });
  LONG front = kFirstReaderBuffer;
  ULONGLONG last = 0, takes = 0;
  while (last < kFrames) {
    bool fresh = false;
    front = TakeBuffer(&word, front, &fresh);
    if (!fresh) continue;
    ++takes;
    const ULONGLONG start = buffers[front].start;
    const ULONGLONG end = buffers[front].end;
    if (start != end) torn = true;
    if (end <= last) backwards = true;
    last = end;
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(backwards);
  EXPECT_GT(takes, 0u);
  EXPECT_EQ(last, kFrames) << "the newest frame was taken last";
}

}  // namespace
