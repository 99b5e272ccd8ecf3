// Requests from several threads racing stops, starts and the shutdown, as
// the frame server's threads may make them.
#include <atomic>
#include <thread>
#include <vector>

#include "TestPatternModule.h"

namespace {

using ConcurrencyTest = SourceTest;

TEST_F(ConcurrencyTest, RequestsRacingStopStartAndShutdownLoseNothingAndEndWithTheShutdown) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);

  std::atomic<bool> shutDown{false};
  std::atomic<bool> finished{false};
  std::atomic<int> accepted{0}, refused{0}, unexpected{0}, afterShutdown{0}, samples{0},
      samplesAfterShutdown{0};
  IMFMediaStream* stream = stream_.Get();

  // Takes every event off the stream's queue, as a consumer would, until
  // the queue is shut down.
  std::thread consumer([&] {
    for (;;) {
      Com<IMFMediaEvent> event;
      const bool wasShutDown = shutDown;
      const HRESULT hr = stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put());
      if (hr == MF_E_SHUTDOWN) return;
      if (hr == MF_E_NO_EVENTS_AVAILABLE) {
        if (finished) return;
        Sleep(1);
        continue;
      }
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      if (type == MEMediaSample) {
        ++samples;
        if (wasShutDown) ++samplesAfterShutdown;
      }
    }
  });
  std::vector<std::thread> requesters;
  for (int t = 0; t < 4; ++t) {
    requesters.emplace_back([&] {
      while (!finished) {
        const bool wasShutDown = shutDown;
        IUnknown* token = new CountedToken();
        const HRESULT hr = stream->RequestSample(token);
        token->Release();
        if (hr == S_OK) {
          ++accepted;
          if (wasShutDown) ++afterShutdown;
        } else if (hr == MF_E_MEDIA_SOURCE_WRONGSTATE || hr == MF_E_SHUTDOWN) {
          ++refused;
        } else {
          ++unexpected;
        }
        Sleep(2);
      }
    });
  }

  for (int round = 0; round < 5; ++round) {
    Sleep(60);
    EXPECT_EQ(source_->Stop(), S_OK);
    Sleep(20);
    EXPECT_EQ(source_->Start(descriptor.Get(), nullptr, nullptr), S_OK);
  }
  Sleep(60);
  EXPECT_EQ(source_->Shutdown(), S_OK);
  shutDown = true;
  Sleep(100);
  finished = true;
  for (std::thread& requester : requesters) requester.join();
  consumer.join();

  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(afterShutdown, 0) << "a request was taken after the shutdown";
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(samples, 0);
  EXPECT_EQ(samplesAfterShutdown, 0);
  // The shutdown let go of every waiting request's token, and the queue of
  // every sample it still held.
  EXPECT_EQ(CountedToken::Live(), 0);
  // TearDown checks that the source, its stream and every sample are gone.
}

}  // namespace
