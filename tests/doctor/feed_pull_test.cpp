// The feed trial's pull against a stream of the test's own, which answers
// each request with the next of a script of readings: how many requests it
// keeps out, how samples are counted, and the type it reads frames by.
#include <gtest/gtest.h>
#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <ostream>
#include <vector>

#include "CaseName.h"
#include "doctor/FeedPull.h"

namespace {

// A stream that holds the requests it is given, answers one of them with
// a sample whenever the trial asks for an event, and counts how many were
// ever outstanding at once. Sample n's time is n, its reading's index.
class ScriptedStream final : public IMFMediaStream {
 public:
  ScriptedStream(size_t samples, IMFStreamDescriptor* descriptor)
      : samples_(samples), descriptor_(descriptor) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaStream) {
      *object = static_cast<IMFMediaStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&references_); }

  STDMETHODIMP GetEvent(DWORD, IMFMediaEvent** event) override {
    if (outstanding_ == 0 || next_ == samples_) return MF_E_NO_EVENTS_AVAILABLE;
    IMFSample* sample = nullptr;
    HRESULT status = MFCreateSample(&sample);
    if (FAILED(status)) return status;
    sample->SetSampleTime(static_cast<LONGLONG>(next_));
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = sample;
    status = MFCreateMediaEvent(MEMediaSample, GUID_NULL, S_OK, &value, event);
    sample->Release();
    if (FAILED(status)) return status;
    --outstanding_;
    ++next_;
    return S_OK;
  }
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
  STDMETHODIMP QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetMediaSource(IMFMediaSource**) override { return E_NOTIMPL; }
  STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override {
    if (!descriptor_) return E_NOTIMPL;
    descriptor_->AddRef();
    *descriptor = descriptor_;
    return S_OK;
  }
  STDMETHODIMP RequestSample(IUnknown*) override {
    if (++outstanding_ > mostOutstanding_) mostOutstanding_ = outstanding_;
    return S_OK;
  }

  DWORD MostOutstanding() const { return mostOutstanding_; }

 private:
  LONG references_ = 1;
  size_t samples_;
  size_t next_ = 0;
  DWORD outstanding_ = 0;
  DWORD mostOutstanding_ = 0;
  IMFStreamDescriptor* descriptor_;
};

class FeedPullTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET), S_OK); }
  void TearDown() override { MFShutdown(); }
};

testframes::Reading Own(uint32_t number) {
  testframes::Reading reading = {true, number, {}};
  for (int bar = 0; bar < testframes::kBars; ++bar)
    reading.bars[bar] = testframes::kBarColours[bar];
  return reading;
}

const testframes::Reading kSlate = {false, 0, {}};

// The script's readings pulled through a stream for 300 ms.
FeedPull Pull(const std::vector<testframes::Reading>& script, DWORD* mostOutstanding) {
  ScriptedStream stream(script.size(), nullptr);
  FeedPull pull;
  PullSamples(
      &stream, 300,
      [&](IMFSample* sample, testframes::Reading* reading) {
        LONGLONG index = 0;
        const HRESULT status = sample->GetSampleTime(&index);
        if (SUCCEEDED(status)) *reading = script[static_cast<size_t>(index)];
        return status;
      },
      [](uint32_t) { return LONGLONG{1}; }, &pull);
  if (mostOutstanding) *mostOutstanding = stream.MostOutstanding();
  return pull;
}

TEST_F(FeedPullTest, KeepsTwoRequestsOutAsAPipelineDoes) {
  DWORD mostOutstanding = 0;
  const FeedPull pull = Pull({Own(1), Own(2), Own(3), Own(4)}, &mostOutstanding);
  EXPECT_EQ(pull.samples, 4u);
  EXPECT_EQ(mostOutstanding, 2u);
}

// The slate while the source attaches is expected; the slate once the
// doctor's frames have begun means the feed was lost. A frame shown again
// is counted once, and its latency only from its first sample.
TEST_F(FeedPullTest, CountsTheSlateBeforeAndAfterTheOwnFramesApart) {
  const FeedPull pull = Pull({kSlate, kSlate, Own(1), Own(1), Own(2), kSlate, Own(3)}, nullptr);
  EXPECT_EQ(pull.samples, 7u);
  EXPECT_EQ(pull.slateBefore, 2u);
  EXPECT_EQ(pull.slateAfter, 1u);
  EXPECT_EQ(pull.own, 4u);
  EXPECT_EQ(pull.distinctOwn, 3u);
  EXPECT_EQ(pull.latencies.size(), 3u);
  EXPECT_EQ(pull.badColours, 0u);
  EXPECT_EQ(pull.failure, S_OK);
}

IMFMediaType* VideoType(const GUID& subtype, UINT32 width, UINT32 height, UINT32 numerator,
                        UINT32 denominator) {
  IMFMediaType* type = nullptr;
  if (FAILED(MFCreateMediaType(&type))) return nullptr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(width) << 32) | height);
  if (denominator != 0 || numerator != 0) {
    type->SetUINT64(MF_MT_FRAME_RATE, (static_cast<UINT64>(numerator) << 32) | denominator);
  }
  return type;
}

// The type the stream runs in is its descriptor's current one, which
// another app may have chosen: the trial's own choice (the first type) is
// not what it reads the frames by.
TEST_F(FeedPullTest, ReadsTheTypeTheStreamRunsIn) {
  IMFMediaType* offered[] = {VideoType(MFVideoFormat_NV12, 1280, 720, 30, 1),
                             VideoType(MFVideoFormat_YUY2, 640, 480, 15, 1)};
  ASSERT_NE(offered[0], nullptr);
  ASSERT_NE(offered[1], nullptr);
  IMFStreamDescriptor* descriptor = nullptr;
  ASSERT_EQ(MFCreateStreamDescriptor(0, 2, offered, &descriptor), S_OK);
  IMFMediaTypeHandler* handler = nullptr;
  ASSERT_EQ(descriptor->GetMediaTypeHandler(&handler), S_OK);
  // The other app's choice.
  EXPECT_EQ(handler->SetCurrentMediaType(offered[1]), S_OK);
  handler->Release();
  ScriptedStream stream(0, descriptor);
  StreamFormat running;
  EXPECT_EQ(RunningFormat(&stream, &running), S_OK);
  EXPECT_FALSE(running.nv12);
  EXPECT_EQ(running.width, 640u);
  EXPECT_EQ(running.height, 480u);
  EXPECT_EQ(running.rate, 15.0);
  descriptor->Release();
  for (IMFMediaType* type : offered) type->Release();
}

struct FormatRow {
  const char* name;
  GUID subtype;
  UINT32 width, height, numerator, denominator;
  HRESULT status;
  double rate;
};

void PrintTo(const FormatRow& row, std::ostream* out) {
  *out << row.name;
}

class StreamFormats : public testing::TestWithParam<FormatRow> {};

// The rate the verdicts judge against: numerator over denominator, the
// feed's 30 where the type has none.
TEST_P(StreamFormats, GiveTheRateAndRefuseWhatCannotBeRead) {
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET), S_OK);
  const FormatRow& row = GetParam();
  IMFMediaType* type =
      VideoType(row.subtype, row.width, row.height, row.numerator, row.denominator);
  ASSERT_NE(type, nullptr);
  StreamFormat format;
  EXPECT_EQ(FormatOf(type, &format), row.status);
  if (SUCCEEDED(row.status)) EXPECT_NEAR(format.rate, row.rate, 0.001);
  type->Release();
  MFShutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, StreamFormats,
    testing::Values(
        FormatRow{"Thirty", MFVideoFormat_NV12, 1280, 720, 30, 1, S_OK, 30},
        FormatRow{"NtscRate", MFVideoFormat_NV12, 1280, 720, 30000, 1001, S_OK, 29.97},
        FormatRow{"Fifteen", MFVideoFormat_YUY2, 640, 480, 15, 1, S_OK, 15},
        FormatRow{"NoRate", MFVideoFormat_NV12, 640, 480, 0, 0, S_OK, 30},
        FormatRow{"ZeroDenominator", MFVideoFormat_NV12, 640, 480, 30, 0, S_OK, 30},
        FormatRow{"Rgb", MFVideoFormat_RGB32, 640, 480, 30, 1, MF_E_INVALIDMEDIATYPE, 0},
        FormatRow{"TooNarrow", MFVideoFormat_NV12, 8, 480, 30, 1, MF_E_INVALIDMEDIATYPE, 0}),
    CaseName());

}  // namespace
