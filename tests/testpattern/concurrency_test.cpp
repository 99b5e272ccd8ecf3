// The frame server's threads racing each other and the consumer's: two
// threads activate a source at once, start it at once, and stop and start
// it over and over, while eight request samples without pause; then one
// shuts it down, and the next round's activation makes a new source.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "TestPatternClsid.h"
#include "TestPatternModule.h"

namespace {

// Lets two threads go on together from each point both reach, to the
// microsecond as far as the scheduler allows.
class Rendezvous {
 public:
  void Meet() {
    const int generation = generation_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      ++generation_;
      return;
    }
    for (int spins = 0; generation_ == generation; ++spins) {
      if (spins < 4096) {
        YieldProcessor();
      } else {
        SwitchToThread();
      }
    }
  }

 private:
  std::atomic<int> arrived_{0};
  std::atomic<int> generation_{0};
};

// One source's life: its stream, and whether it has been shut down.
struct Round {
  Com<IMFMediaStream> stream;
  std::atomic<bool> shutDown{false};
};

using ConcurrencyTest = SourceTest;

// How far ahead of the system clock a sample's time is, in 100 ns units;
// 0 for one stamped now or before, or one that is no sample.
LONGLONG AheadOfTheClock(IMFMediaEvent* event) {
  PROPVARIANT value;
  PropVariantInit(&value);
  Com<IMFSample> sample;
  if (event->GetValue(&value) == S_OK && value.vt == VT_UNKNOWN) {
    value.punkVal->QueryInterface(IID_IMFSample, sample.PutVoid());
  }
  PropVariantClear(&value);
  LONGLONG time = 0;
  if (!sample || FAILED(sample->GetSampleTime(&time))) return 0;
  const LONGLONG now = MFGetSystemTime();
  return time > now ? time - now : 0;
}

// Measured by taking each lock out of the source in turn, alone, and
// running the case ten times: without RequestSample's it failed 10 runs of
// 10 (mostly a fault in the source), without Start's 10 of 10 (two new
// streams at once), without ActivateObject's 10 of 10 (two sources at once).
// With the pacing taken out, 10 runs of 10 failed within 2.7 s, each on a
// sample stamped ahead of the clock; before, such runs took minutes, or
// filled the machine's memory with samples until the kernel killed them.
TEST_F(ConcurrencyTest, FrameServerThreadsAndRequestersRacingLoseNothingAndEndWithTheShutdown) {
  constexpr int kRounds = 150;
  constexpr int kRestarts = 20;
  constexpr int kRequesters = 8;
  constexpr ULONG kOutstanding = 32;  // a requester's requests and samples, with its own reference
  // Round 0's activation finds this one shut down, as every later round's
  // finds the one before.
  ASSERT_EQ(source_->Shutdown(), S_OK);
  source_.Reset();

  std::unique_ptr<Round[]> rounds(new Round[kRounds]);
  std::atomic<int> current{-1};  // the round the requesters and the consumer use
  std::atomic<bool> finished{false};
  std::atomic<int> accepted{0}, refused{0}, unexpected{0}, afterShutdown{0}, samples{0},
      samplesAfterShutdown{0};
  HANDLE sampleSeen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(sampleSeen, nullptr);
  // Each sample is stamped with its frame's due time, and none is answered
  // before it. A stream that answered every request at once would have the
  // rounds crawl, a frame drawn for each request under the lock: a sample
  // stamped ahead of the clock stops the requests and ends the case.
  std::atomic<LONGLONG> early{0};

  // Takes every event off the stream's queue, as a consumer would.
  std::thread consumer([&] {
    while (!finished) {
      const int r = current;
      if (r < 0) continue;
      const bool wasShutDown = rounds[r].shutDown;
      Com<IMFMediaEvent> event;
      const HRESULT hr = rounds[r].stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put());
      if (hr == MF_E_NO_EVENTS_AVAILABLE || hr == MF_E_SHUTDOWN) continue;
      if (FAILED(hr)) {
        ++unexpected;
        continue;
      }
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      if (type == MEMediaSample) {
        const LONGLONG ahead = AheadOfTheClock(event.Get());
        if (ahead > 0 && early == 0) early = ahead;
        ++samples;
        if (wasShutDown) ++samplesAfterShutdown;
        SetEvent(sampleSeen);
      }
    }
  });
  std::vector<std::thread> requesters;
  for (int t = 0; t < kRequesters; ++t) {
    requesters.emplace_back([&] {
      // One token a thread: a request lost or answered twice leaves it
      // alive, or frees it too soon.
      IUnknown* token = new CountedToken();
      // Counted apart and added up at the end, so that the threads share
      // nothing but the stream.
      int mine[4] = {};  // accepted, after the shutdown, refused, unexpected
      while (!finished && early == 0) {
        // Each waiting request and each sample not yet taken holds the
        // token. A few dozen are pressure enough, and a stream that
        // answered them all at once cannot fill memory with samples.
        token->AddRef();
        if (token->Release() > kOutstanding) {
          YieldProcessor();
          continue;
        }
        const int r = current;
        if (r < 0) continue;
        const bool wasShutDown = rounds[r].shutDown;
        const HRESULT hr = rounds[r].stream->RequestSample(token);
        if (hr == S_OK) {
          ++mine[0];
          if (wasShutDown) ++mine[1];
        } else if (hr == MF_E_MEDIA_SOURCE_WRONGSTATE || hr == MF_E_SHUTDOWN) {
          ++mine[2];
        } else {
          ++mine[3];
        }
      }
      accepted += mine[0];
      afterShutdown += mine[1];
      refused += mine[2];
      unexpected += mine[3];
      token->Release();
    });
  }

  Rendezvous together;
  std::atomic<bool> stopEarly{false};  // read by both threads between the same two meetings
  Com<IMFMediaSourceEx> sources[2];
  IMFActivate* activate = activate_.Get();
  // What each of the two frame-server threads does; thread 0 also reads
  // the source's events, hands the stream on and shuts the source down.
  auto frameServer = [&](int self) {
    Com<IMFMediaSourceEx>& source = sources[self];
    for (int r = 0; r < kRounds; ++r) {
      together.Meet();
      if (stopEarly) break;
      EXPECT_EQ(activate->ActivateObject(IID_IMFMediaSourceEx, source.PutVoid()), S_OK);
      Com<IMFPresentationDescriptor> descriptor;
      EXPECT_EQ(source->CreatePresentationDescriptor(descriptor.Put()), S_OK);
      together.Meet();
      EXPECT_EQ(source->Start(descriptor.Get(), nullptr, nullptr), S_OK);
      together.Meet();
      if (self == 0) {
        EXPECT_TRUE(SameObject(sources[0].Get(), sources[1].Get())) << "two sources, round " << r;
        // One new stream, the same one updated, and two starts.
        int newStreams = 0, updated = 0, started = 0, others = 0;
        for (;;) {
          Com<IMFMediaEvent> event;
          if (source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()) != S_OK) break;
          MediaEventType type = MEUnknown;
          event->GetType(&type);
          if (type == MENewStream) {
            ++newStreams;
            PROPVARIANT value;
            PropVariantInit(&value);
            if (event->GetValue(&value) == S_OK && value.vt == VT_UNKNOWN) {
              value.punkVal->QueryInterface(IID_IMFMediaStream, rounds[r].stream.PutVoid());
            }
            PropVariantClear(&value);
          } else if (type == MEUpdatedStream) {
            ++updated;
          } else if (type == MESourceStarted) {
            ++started;
          } else {
            ++others;
          }
        }
        EXPECT_EQ(newStreams, 1) << "round " << r;
        EXPECT_EQ(updated, 1) << "round " << r;
        EXPECT_EQ(started, 2) << "round " << r;
        EXPECT_EQ(others, 0) << "round " << r;
        ResetEvent(sampleSeen);
        if (rounds[r].stream) current = r;
      }
      together.Meet();
      for (int i = 0; i < kRestarts; ++i) {
        if (self == 0) EXPECT_EQ(source->Stop(), S_OK);
        EXPECT_EQ(source->Start(descriptor.Get(), nullptr, nullptr), S_OK);
      }
      together.Meet();
      if (self == 0) {
        // Bounded only so that a hang fails: the first frame is due a frame
        // interval after the last start.
        const ULONGLONG bound = GetTickCount64() + 10000;
        bool seen = false;
        while (!seen && early == 0 && GetTickCount64() < bound) {
          seen = WaitForSingleObject(sampleSeen, 10) == WAIT_OBJECT_0;
        }
        EXPECT_TRUE(seen || early != 0) << "no sample in round " << r;
        EXPECT_EQ(source->Shutdown(), S_OK);
        rounds[r].shutDown = true;
        // Once broken, the rounds would only fail on, each waiting its bound.
        stopEarly = HasFailure() || early != 0;
      }
    }
    source.Reset();
  };
  std::thread second(frameServer, 1);
  frameServer(0);
  second.join();
  finished = true;
  for (std::thread& requester : requesters) requester.join();
  consumer.join();
  CloseHandle(sampleSeen);
  rounds.reset();

  ASSERT_EQ(early, 0) << "a sample taken " << early / 10
                      << " us before its frame was due: requests answered unpaced";
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(afterShutdown, 0) << "a request was taken after the shutdown";
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GE(samples, kRounds);
  EXPECT_EQ(samplesAfterShutdown, 0);
  // Each shutdown let go of every waiting request's token, and the queue of
  // every sample it still held.
  EXPECT_EQ(CountedToken::Live(), 0);
  // TearDown checks that every source, its stream and every sample are gone.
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
