// Requests from several threads racing stops, starts and the shutdown, as
// the frame server's threads may make them.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "TestPatternClsid.h"
#include "TestPatternModule.h"

namespace {

using ConcurrencyTest = SourceTest;

bool SameObject(IUnknown* one, IUnknown* other) {
  Com<IUnknown> first, second;
  one->QueryInterface(IID_IUnknown, first.PutVoid());
  other->QueryInterface(IID_IUnknown, second.PutVoid());
  return first.Get() == second.Get();
}

// No thread sleeps between its calls: four make requests, one takes the
// events, one starts the source and activates it again, and this one stops
// and starts it, round after round, then shuts it down.
// Measured under Wine by building the source without one lock at a time,
// ten runs each: without RequestSample's lock, 10 of 10 runs failed (tokens
// lost); without Start's, 0 of 10, which the case below catches.
TEST_F(ConcurrencyTest, RequestsRacingStopStartAndShutdownLoseNothingAndEndWithTheShutdown) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);

  std::atomic<bool> shutDown{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> startsOver{false};
  std::atomic<int> accepted{0}, refused{0}, unexpected{0}, afterShutdown{0}, samples{0},
      samplesAfterShutdown{0}, otherSources{0}, failedStarts{0};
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
        Sleep(0);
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
      }
    });
  }
  IMFMediaSourceEx* source = source_.Get();
  IMFActivate* activate = activate_.Get();
  std::thread starter([&] {
    while (!startsOver) {
      if (source->Start(descriptor.Get(), nullptr, nullptr) != S_OK) ++failedStarts;
      Com<IMFMediaSourceEx> again;
      if (activate->ActivateObject(IID_IMFMediaSourceEx, again.PutVoid()) != S_OK ||
          !SameObject(again.Get(), source)) {
        ++otherSources;
      }
    }
  });

  for (int round = 0; round < 300; ++round) {
    EXPECT_EQ(source_->Stop(), S_OK);
    EXPECT_EQ(source_->Start(descriptor.Get(), nullptr, nullptr), S_OK);
  }
  // Activated again after its shutdown, the source would be a new one.
  startsOver = true;
  starter.join();
  // Each start begins a new time line, whose first frame falls due one
  // interval later: only now do requests get samples, while the others run.
  EXPECT_EQ(source_->Start(descriptor.Get(), nullptr, nullptr), S_OK);
  const ULONGLONG deadline = GetTickCount64() + 3000;
  while (samples < 3 && GetTickCount64() < deadline) Sleep(1);
  EXPECT_GE(samples, 3);
  EXPECT_EQ(source_->Shutdown(), S_OK);
  shutDown = true;
  Sleep(100);
  finished = true;
  for (std::thread& requester : requesters) requester.join();
  consumer.join();

  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(failedStarts, 0);
  EXPECT_EQ(otherSources, 0) << "the activation object handed out another source";
  EXPECT_EQ(afterShutdown, 0) << "a request was taken after the shutdown";
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(samplesAfterShutdown, 0);
  // The shutdown let go of every waiting request's token, and the queue of
  // every sample it still held.
  EXPECT_EQ(CountedToken::Live(), 0);
  // TearDown checks that the source, its stream and every sample are gone.
}

// A thread starting the source over and over while this one shuts it down,
// round after round on a new source each time: every start succeeds or
// finds the source shut down, and nothing is left over.
// Without Start's lock, 7 of 10 runs of this case failed under Wine, the
// failing ones by hanging or crashing the process rather than by a check.
TEST_F(ConcurrencyTest, StartsRacingTheShutdownSucceedOrFindItShutDown) {
  source_.Reset();
  int unexpected = 0;
  for (int round = 0; round < 100 && unexpected == 0; ++round) {
    Com<IMFMediaSourceEx> source;
    ASSERT_EQ(activate_->ActivateObject(IID_IMFMediaSourceEx, source.PutVoid()), S_OK);
    Com<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source->CreatePresentationDescriptor(descriptor.Put()), S_OK);
    std::atomic<int> starts{0};
    std::thread starter([&] {
      for (;;) {
        const HRESULT hr = source->Start(descriptor.Get(), nullptr, nullptr);
        if (hr == MF_E_SHUTDOWN) return;
        if (hr != S_OK) {
          ++unexpected;
          return;
        }
        ++starts;
      }
    });
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (starts < 3 && unexpected == 0 && GetTickCount64() < deadline) {
    }
    EXPECT_EQ(source->Shutdown(), S_OK);
    starter.join();
    Com<IMFMediaEvent> event;
    EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_SHUTDOWN);
  }
  EXPECT_EQ(unexpected, 0);
  // TearDown checks that no source or stream of any round is left.
}

// Two threads asking a new activation object for its source at once, round
// after round: both get the one source, and no second one is left over.
// Without ActivateObject's lock, 10 of 10 runs failed under Wine.
TEST(TestPatternConcurrency, TwoThreadsActivatingAtOnceGetTheOneSource) {
  MediaFoundationScope mediaFoundation;
  ASSERT_EQ(mediaFoundation.Status(), S_OK);
  TestPatternModule module;
  ASSERT_TRUE(module.Loaded());
  Com<IClassFactory> factory;
  ASSERT_EQ(module.GetClassObject(testpattern::kClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  int twoSources = 0;
  for (int round = 0; round < 200; ++round) {
    Com<IMFActivate> activate;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activate.PutVoid()), S_OK);
    Com<IMFMediaSource> first, second;
    std::atomic<int> ready{0};
    auto activateOnCue = [&](Com<IMFMediaSource>* source) {
      ++ready;
      while (ready < 2) {
      }
      activate->ActivateObject(IID_IMFMediaSource, source->PutVoid());
    };
    std::thread one(activateOnCue, &first), other(activateOnCue, &second);
    one.join();
    other.join();
    ASSERT_TRUE(first && second);
    if (!SameObject(first.Get(), second.Get())) {
      ++twoSources;
      second->Shutdown();
    }
    EXPECT_EQ(first->Shutdown(), S_OK);
  }
  factory.Reset();
  EXPECT_EQ(twoSources, 0);
  EXPECT_EQ(module.CanUnloadNow(), S_OK) << "a source was left over";
}

// What a CallingToken saw of its last release.
struct LastRelease {
  bool happened = false;
  bool callWaited = false;  // the stream's call did not return within the bound
  HANDLE caller = nullptr;
};

// A token whose last release calls the stream, from another thread so that
// a lock held over the release shows as a wait rather than a deadlock.
class CallingToken final : public IUnknown {
 public:
  CallingToken(IMFMediaStream* stream, LastRelease* seen) : stream_(stream), seen_(seen) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left != 0) return left;
    seen_->happened = true;
    seen_->caller = CreateThread(nullptr, 0, &CallStream, stream_, 0, nullptr);
    // Generous: the call takes the lock and returns at once when it is free.
    seen_->callWaited = seen_->caller && WaitForSingleObject(seen_->caller, 2000) == WAIT_TIMEOUT;
    delete this;
    return 0;
  }

 private:
  ~CallingToken() = default;
  static DWORD WINAPI CallStream(void* stream) {
    Com<IMFStreamDescriptor> descriptor;
    static_cast<IMFMediaStream*>(stream)->GetStreamDescriptor(descriptor.Put());
    return 0;
  }
  LONG references_ = 1;
  IMFMediaStream* stream_;
  LastRelease* seen_;
};

struct LetGoCase {
  const char* name;
  std::function<HRESULT(IMFMediaSourceEx*, IMFMediaStream2*)> letGo;

  friend void PrintTo(const LetGoCase& row, std::ostream* out) { *out << row.name; }
};

// Each way a waiting request is let go of, with its token's last reference.
const LetGoCase kLetGoCases[] = {
    {"SourceStop", [](IMFMediaSourceEx* source, IMFMediaStream2*) { return source->Stop(); }},
    {"SourceShutdown",
     [](IMFMediaSourceEx* source, IMFMediaStream2*) { return source->Shutdown(); }},
    {"StreamStateStopped",
     [](IMFMediaSourceEx*, IMFMediaStream2* stream) {
       return stream->SetStreamState(MF_STREAM_STATE_STOPPED);
     }},
};

class TokenReleaseTest : public SourceTest, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(TokenReleaseTest, ATokensLastReleaseRunsOutsideTheStreamsLock) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  Com<IMFMediaStream2> stream;
  ASSERT_EQ(stream_->QueryInterface(livesource::kIidMediaStream2, stream.PutVoid()), S_OK);
  // Paused, the stream holds the request however long the case takes.
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
  LastRelease seen;
  IUnknown* token = new CallingToken(stream_.Get(), &seen);
  ASSERT_EQ(stream_->RequestSample(token), S_OK);
  token->Release();  // the waiting request holds the last reference now
  ASSERT_FALSE(seen.happened);
  EXPECT_EQ(GetParam().letGo(source_.Get(), stream.Get()), S_OK);
  EXPECT_TRUE(seen.happened) << "the request kept its token";
  EXPECT_FALSE(seen.callWaited) << "the token was released under the stream's lock";
  if (seen.caller) {
    EXPECT_EQ(WaitForSingleObject(seen.caller, 10000), WAIT_OBJECT_0);
    CloseHandle(seen.caller);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TokenReleaseTest, ::testing::ValuesIn(kLetGoCases), CaseName());

}  // namespace
