// The stream's pace on arrival, with a producer whose every frame the test
// publishes (ArrivingProducer.h): the spacing between samples, a frame made
// long before its request, a frame that lands between the stream's
// question and its fill, and the device time each sample carries. What is
// timed is what the design makes certain: a sample time computed from
// others, or a floor no late timer can break.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <vector>

#include "ArrivingProducer.h"
#include "Com.h"
#include "CounterTime.h"
#include "MediaFoundationScope.h"
#include "NextEvent.h"
#include "PlatformDeclarations.h"

namespace {

constexpr LONGLONG kSecond = 10000000;  // in 100 ns units
constexpr LONGLONG kMillisecond = 10000;

// A sample as it came: its stamps, its picture's level, and the two clocks
// read together when it was seen.
struct Delivered {
  LONGLONG time = 0;
  LONGLONG deviceTime = 0;
  LONGLONG seenAt = 0;       // the system clock
  LONGLONG clockOffset = 0;  // the counter's time less the system clock's, then
  BYTE level = 0;
};

::testing::AssertionResult Expect(IMFMediaEventGenerator* events, MediaEventType type,
                                  IMFMediaEvent** event) {
  const HRESULT hr = NextEvent(events, 5000, event);
  if (FAILED(hr)) return ::testing::AssertionFailure() << "no event " << type << ": " << hr;
  MediaEventType seen = MEUnknown;
  HRESULT status = E_FAIL;
  (*event)->GetType(&seen);
  (*event)->GetStatus(&status);
  if (seen != type || FAILED(status)) {
    return ::testing::AssertionFailure()
           << "event " << seen << " status " << status << ", expected " << type;
  }
  return ::testing::AssertionSuccess();
}

class ArrivalPaceTest : public ::testing::Test {
 protected:
  void Start(UINT32 fps) {
    ASSERT_EQ(mediaFoundation_.Status(), S_OK);
    interval_ = (kSecond + fps / 2) / fps;
    ASSERT_EQ(CreateArrivingSource(fps, source_.Put(), &producer_), S_OK);
    Com<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
    PROPVARIANT position;
    PropVariantInit(&position);
    ASSERT_EQ(source_->Start(descriptor.Get(), nullptr, &position), S_OK);
    Com<IMFMediaEvent> event;
    ASSERT_TRUE(Expect(source_.Get(), MENewStream, event.Put()));
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(event->GetValue(&value), S_OK);
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    const HRESULT hr = value.punkVal->QueryInterface(IID_IMFMediaStream, stream_.PutVoid());
    PropVariantClear(&value);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(Expect(source_.Get(), MESourceStarted, event.Put()));
    ASSERT_EQ(event->GetValue(&value), S_OK);
    startTime_ = value.hVal.QuadPart;
    ASSERT_TRUE(Expect(stream_.Get(), MEStreamStarted, event.Put()));
  }

  void TearDown() override {
    stream_.Reset();
    if (source_) EXPECT_EQ(source_->Shutdown(), S_OK);
    source_.Reset();
  }

  ::testing::AssertionResult Request() {
    const HRESULT hr = stream_->RequestSample(nullptr);
    if (FAILED(hr)) return ::testing::AssertionFailure() << "RequestSample: " << hr;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Take(Delivered* delivered) {
    Com<IMFMediaEvent> event;
    ::testing::AssertionResult came = Expect(stream_.Get(), MEMediaSample, event.Put());
    delivered->seenAt = MFGetSystemTime();
    delivered->clockOffset = livesource::CounterTime() - delivered->seenAt;
    if (!came) return came;
    PROPVARIANT value;
    PropVariantInit(&value);
    Com<IMFSample> sample;
    HRESULT hr = event->GetValue(&value);
    if (SUCCEEDED(hr)) hr = value.punkVal->QueryInterface(IID_IMFSample, sample.PutVoid());
    PropVariantClear(&value);
    UINT64 device = 0;
    if (SUCCEEDED(hr)) hr = sample->GetSampleTime(&delivered->time);
    if (SUCCEEDED(hr)) hr = sample->GetUINT64(livesource::kDeviceTimestamp, &device);
    Com<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hr)) hr = sample->GetBufferByIndex(0, buffer.Put());
    BYTE* bytes = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&bytes, nullptr, nullptr);
    if (FAILED(hr)) return ::testing::AssertionFailure() << "the sample: " << hr;
    delivered->level = bytes[0];
    buffer->Unlock();
    delivered->deviceTime = static_cast<LONGLONG>(device);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Next(Delivered* delivered) {
    ::testing::AssertionResult requested = Request();
    return requested ? Take(delivered) : requested;
  }

  MediaFoundationScope mediaFoundation_;
  Com<IMFMediaSource> source_;
  Com<IMFMediaStream> stream_;
  ArrivingProducer* producer_ = nullptr;  // the source's
  LONGLONG interval_ = 0;
  LONGLONG startTime_ = 0;
};

// The device time is the counter's reading at the instant the sample time
// names: the two differ by the clocks' offset, to well within a millisecond.
::testing::AssertionResult NameTheSameInstant(const Delivered& sample) {
  const LONGLONG apart = sample.deviceTime - sample.time - sample.clockOffset;
  if (apart < -kMillisecond || apart > kMillisecond) {
    return ::testing::AssertionFailure()
           << "the device time is " << apart / 10000.0 << " ms from the sample time's instant";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ArrivalPaceTest, ANewFrameIsStampedWhenItWasMadeAndARepeatWhenItWasMadeAgain) {
  ASSERT_NO_FATAL_FAILURE(Start(5));
  Sleep(300);
  // Made a quarter of an interval before the request, which takes it at once.
  producer_->Publish(40, interval_ / 4);
  std::vector<Delivered> samples(1);
  ASSERT_TRUE(Next(&samples[0]));
  EXPECT_EQ(samples[0].level, 40);
  // To the tick: the stream reads the frame's age off the same counter
  // reading it stamps by.
  EXPECT_EQ(samples[0].deviceTime, producer_->PublishedAt())
      << "a new frame's device time is when it was made";
  // Two repeats, then a frame made while a request waits, then a repeat.
  for (int i = 0; i < 2; ++i) {
    samples.emplace_back();
    ASSERT_TRUE(Next(&samples.back())) << "repeat " << i;
  }
  // Made after the least spacing and before the repeat falls due: stamped
  // when it was made.
  ASSERT_TRUE(Request());
  Sleep(static_cast<DWORD>(interval_ * 6 / 10 / kMillisecond));
  producer_->Publish(200);
  samples.emplace_back();
  ASSERT_TRUE(Take(&samples.back()));
  EXPECT_EQ(samples.back().level, 200);
  EXPECT_EQ(samples.back().deviceTime, producer_->PublishedAt());
  samples.emplace_back();
  ASSERT_TRUE(Next(&samples.back()));
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_TRUE(NameTheSameInstant(samples[i])) << "sample " << i;
    if (i == 0) continue;
    EXPECT_GT(samples[i].time, samples[i - 1].time) << "sample " << i;
    EXPECT_GT(samples[i].deviceTime, samples[i - 1].deviceTime) << "sample " << i;
  }
}

// A frame that comes just after a sample waits for half an interval after
// it: the least spacing, which the sample's time then shows exactly, since
// the frame was made earlier than that.
TEST_F(ArrivalPaceTest, AFrameRightAfterASampleWaitsHalfAnIntervalAfterIt) {
  ASSERT_NO_FATAL_FAILURE(Start(10));
  Sleep(300);
  producer_->Publish(60);
  Delivered first;
  ASSERT_TRUE(Next(&first));
  ASSERT_TRUE(Request());
  producer_->Publish(70);
  Delivered second;
  ASSERT_TRUE(Take(&second));
  EXPECT_EQ(second.level, 70);
  EXPECT_EQ(second.time - first.time, interval_ / 2);
  EXPECT_GE(second.seenAt, first.time + interval_ / 2) << "delivered before its time";
}

// A frame made long before the request that takes it is stamped at most
// one interval back: its sample is of now, not of when the app drew it.
TEST_F(ArrivalPaceTest, AFrameMadeLongBeforeItsRequestIsStampedAtMostAnIntervalBack) {
  ASSERT_NO_FATAL_FAILURE(Start(10));
  Sleep(500);
  producer_->Publish(110, 10 * kSecond);
  const LONGLONG requestedAt = MFGetSystemTime();
  Delivered sample;
  ASSERT_TRUE(Next(&sample));
  EXPECT_EQ(sample.level, 110);
  EXPECT_GE(sample.time, requestedAt - interval_)
      << "stamped " << (requestedAt - sample.time) / 10000 << " ms before its request";
  EXPECT_LE(sample.time, sample.seenAt);
  EXPECT_TRUE(NameTheSameInstant(sample));
}

// The frame that lands between the stream's question and its fill is
// filled as a new frame, and counts as one: the repeat after it waits 1.5
// intervals, as after any new frame, not the one interval after a repeat.
TEST_F(ArrivalPaceTest, AFrameLandingBetweenTheQuestionAndTheFillCountsAsNew) {
  ASSERT_NO_FATAL_FAILURE(Start(5));
  Sleep(300);
  producer_->Publish(90);
  Delivered first;
  ASSERT_TRUE(Next(&first));
  // The next sample is a repeat by the stream's question, a new frame by
  // its fill.
  producer_->PublishAtNextFill(100);
  Delivered landed;
  ASSERT_TRUE(Next(&landed));
  ASSERT_EQ(landed.level, 100) << "the frame did not land in the fill";
  EXPECT_GE(landed.time - first.time, interval_ + interval_ / 2);
  Delivered repeat;
  ASSERT_TRUE(Next(&repeat));
  EXPECT_EQ(repeat.level, 100);
  EXPECT_GE(repeat.time - landed.time, interval_ + interval_ / 2)
      << "the repeat came " << (repeat.time - landed.time) / 10000 << " ms after the frame";
}

}  // namespace
