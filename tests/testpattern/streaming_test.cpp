// The source started and streaming: its events in their documented order,
// one sample per request paced at the frame rate and stamped on the system
// clock, the pattern's pixels, and the state machine to shutdown.
#include <string.h>

#include <functional>
#include <utility>
#include <vector>

#include "CounterTime.h"
#include "TestPattern.h"
#include "TestPatternModule.h"

namespace {

using namespace livesource;
using namespace testpattern;

// Ten million units over 30 is 333333.33, cut to a whole number, so 30 intervals come to
// 9,999,990, just short of a second. The tests below demand exact multiples of this value, so the
// source has to step by the same truncated figure.
constexpr LONGLONG kInterval = 333333;  // 1/30 s in 100 ns units

HRESULT Request(IMFMediaStream* stream, IUnknown* token = nullptr) {
  return stream->RequestSample(token);
}

// A sample's device time is the performance counter's at the instant its
// time names, which may be up to an interval before it was made: the two
// clocks, read together now, differ by as much, to within a millisecond.
::testing::AssertionResult NamesTheSameInstant(IMFSample* sample) {
  // The two clocks are read back to back because any delay between the reads goes straight into
  // the offset and so into the difference checked below.
  const LONGLONG offset = CounterTime() - MFGetSystemTime();
  LONGLONG time = 0;
  UINT64 device = 0;
  if (FAILED(sample->GetSampleTime(&time)) || FAILED(sample->GetUINT64(kDeviceTimestamp, &device)))
    return ::testing::AssertionFailure() << "no sample time or device time";
  // The units are 100 ns, so the limit of 10000 is 1 ms either way. With device 5,000,000, time
  // 2,000,000 and offset 2,995,000, apart is 5,000, half a millisecond, and the check passes.
  const LONGLONG apart = static_cast<LONGLONG>(device) - time - offset;
  if (apart < -10000 || apart > 10000) {
    return ::testing::AssertionFailure()
           << "the device time is " << apart / 10000.0 << " ms from the sample time's instant";
  }
  return ::testing::AssertionSuccess();
}

using StreamingTest = SourceTest;

// Walks one source through start, stop, restart and shutdown. Source and stream have separate
// event queues, so the order is checked within each queue and not between them.
TEST_F(StreamingTest, StartStopStartAgainAndShutdownGiveTheirEventsInOrder) {
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  // Read before Start so that the start time the source reports can be bracketed between this
  // reading and one taken after the event arrives.
  const LONGLONG before = MFGetSystemTime();
  ASSERT_EQ(source_->Start(descriptor.Get(), nullptr, nullptr), S_OK);
  Com<IMFMediaEvent> event;
  ASSERT_TRUE(ExpectEvent(source_.Get(), MENewStream, event.Put()));
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_UNKNOWN);
  // QueryInterface gives stream_ a reference of its own, so clearing the PROPVARIANT afterwards
  // drops just the event's reference and the stream stays usable for the rest of the test.
  ASSERT_EQ(value.punkVal->QueryInterface(IID_IMFMediaStream, stream_.PutVoid()), S_OK);
  PropVariantClear(&value);
  ASSERT_TRUE(ExpectEvent(source_.Get(), MESourceStarted, event.Put()));
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_I8);
  EXPECT_GE(value.hVal.QuadPart, before) << "the start time is the system clock's";
  EXPECT_LE(value.hVal.QuadPart, MFGetSystemTime());
  ASSERT_TRUE(ExpectEvent(stream_.Get(), MEStreamStarted));
  // The 50 ms wait gives a surplus source event time to show itself; an empty queue means the
  // start sent nothing beyond the events taken above.
  EXPECT_EQ(NextEvent(source_.Get(), 50, event.Put()), MF_E_NO_EVENTS_AVAILABLE);

  Com<IMFMediaSource> owner;
  ASSERT_EQ(stream_->GetMediaSource(owner.Put()), S_OK);
  // COM promises a stable pointer for IUnknown alone, so two interfaces are compared for identity
  // by querying both for it. Comparing the IMFMediaSource pointers directly could fail on the same
  // object.
  Com<IUnknown> ownerIdentity, sourceIdentity;
  owner->QueryInterface(IID_IUnknown, ownerIdentity.PutVoid());
  source_->QueryInterface(IID_IUnknown, sourceIdentity.PutVoid());
  EXPECT_EQ(ownerIdentity.Get(), sourceIdentity.Get());

  ASSERT_EQ(source_->Stop(), S_OK);
  ASSERT_TRUE(ExpectEvent(source_.Get(), MESourceStopped));
  ASSERT_TRUE(ExpectEvent(stream_.Get(), MEStreamStopped));
  EXPECT_EQ(Request(stream_.Get()), MF_E_MEDIA_SOURCE_WRONGSTATE);

  // The descriptor from the first start is used again. As the source has already announced its
  // stream, this start must report MEUpdatedStream where the first gave MENewStream.
  ASSERT_EQ(source_->Start(descriptor.Get(), nullptr, nullptr), S_OK);
  ASSERT_TRUE(ExpectEvent(source_.Get(), MEUpdatedStream, event.Put()));
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_UNKNOWN);
  Com<IUnknown> updated, original;
  value.punkVal->QueryInterface(IID_IUnknown, updated.PutVoid());
  stream_->QueryInterface(IID_IUnknown, original.PutVoid());
  PropVariantClear(&value);
  EXPECT_EQ(updated.Get(), original.Get()) << "the same stream again";
  ASSERT_TRUE(ExpectEvent(source_.Get(), MESourceStarted));
  ASSERT_TRUE(ExpectEvent(stream_.Get(), MEStreamStarted));
  // A sample after the restart shows that the stream really runs again and does not merely send
  // the right events.
  ASSERT_EQ(Request(stream_.Get()), S_OK);
  Com<IMFSample> sample;
  ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put()));

  ASSERT_EQ(source_->Shutdown(), S_OK);
  // Plain pointers are enough for the lambdas, because source_ and stream_ keep both objects alive
  // after Shutdown; the objects still have to answer calls, though with an error.
  IMFMediaSourceEx* source = source_.Get();
  IMFMediaStream* stream = stream_.Get();
  // Each entry makes one call with otherwise usable arguments and returns its HRESULT, so a single
  // loop can demand MF_E_SHUTDOWN from them all and name the one that differs. A second Shutdown
  // is held to the same rule.
  const std::pair<const char*, std::function<HRESULT()>> afterShutdown[] = {
      {"Start", [&] { return source->Start(descriptor.Get(), nullptr, nullptr); }},
      {"Stop", [&] { return source->Stop(); }},
      {"Pause", [&] { return source->Pause(); }},
      {"Shutdown", [&] { return source->Shutdown(); }},
      {"GetCharacteristics",
       [&] {
         DWORD c;
         return source->GetCharacteristics(&c);
       }},
      {"CreatePresentationDescriptor",
       [&] {
         Com<IMFPresentationDescriptor> d;
         return source->CreatePresentationDescriptor(d.Put());
       }},
      {"GetSourceAttributes",
       [&] {
         Com<IMFAttributes> a;
         return source->GetSourceAttributes(a.Put());
       }},
      {"GetStreamAttributes",
       [&] {
         Com<IMFAttributes> a;
         return source->GetStreamAttributes(0, a.Put());
       }},
      {"SetD3DManager", [&] { return source->SetD3DManager(nullptr); }},
      {"GetEvent",
       [&] {
         Com<IMFMediaEvent> e;
         return source->GetEvent(0, e.Put());
       }},
      {"QueueEvent", [&] { return source->QueueEvent(MEError, GUID_NULL, S_OK, nullptr); }},
      {"GetService",
       [&] {
         Com<IMFGetService> s;
         // QueryInterface must go on working after Shutdown: the pointer it fills is used on the
         // next call without a check. The KsProperty and SetStreamState entries rely on the same
         // thing.
         source->QueryInterface(IID_IMFGetService, s.PutVoid());
         Com<IUnknown> o;
         return s->GetService(GUID_NULL, IID_IUnknown, o.PutVoid());
       }},
      {"KsProperty",
       [&] {
         Com<IKsControl> k;
         source->QueryInterface(kIidKsControl, k.PutVoid());
         // The request is zeroed and names no real property, yet the expected answer is still
         // MF_E_SHUTDOWN, so the shutdown state has to be tested before the property is looked up.
         KSIDENTIFIER request = {};
         ULONG written = 0;
         return k->KsProperty(&request, sizeof request, nullptr, 0, &written);
       }},
      {"RequestSample", [&] { return stream->RequestSample(nullptr); }},
      {"GetMediaSource",
       [&] {
         Com<IMFMediaSource> s;
         return stream->GetMediaSource(s.Put());
       }},
      {"GetStreamDescriptor",
       [&] {
         Com<IMFStreamDescriptor> d;
         return stream->GetStreamDescriptor(d.Put());
       }},
      {"StreamGetEvent",
       [&] {
         Com<IMFMediaEvent> e;
         return stream->GetEvent(0, e.Put());
       }},
      {"StreamQueueEvent", [&] { return stream->QueueEvent(MEError, GUID_NULL, S_OK, nullptr); }},
      {"SetStreamState",
       [&] {
         Com<IMFMediaStream2> s;
         stream->QueryInterface(kIidMediaStream2, s.PutVoid());
         return s->SetStreamState(MF_STREAM_STATE_RUNNING);
       }},
  };
  for (const auto& [name, call] : afterShutdown) EXPECT_EQ(call(), MF_E_SHUTDOWN) << name;
}

// Queues six requests at once, each with its own token, then checks that the samples come back in
// request order, one interval apart and no earlier than their due times.
TEST_F(StreamingTest, SixRequestsMadeAheadArePacedAtTheFrameRateAndStampedOnTheSystemClock) {
  const LONGLONG before = MFGetSystemTime();
  LONGLONG start = 0;
  ASSERT_NO_FATAL_FAILURE(StartIn(1, &start));  // NV12 640x480
  IUnknown* tokens[6];
  // The loop variable is a reference to the array element, so the tokens stay in the array for the
  // order check. The test keeps the reference each one is created with until the release loop at
  // the end.
  for (IUnknown*& token : tokens) {
    token = new CountedToken();
    ASSERT_EQ(Request(stream_.Get(), token), S_OK);
  }
  LONGLONG seen = 0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    Com<IMFSample> sample;
    // seen receives the moment of delivery, on the same clock as the sample times; after the loop
    // it still holds the sixth delivery, which the total duration is measured from.
    ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put(), &seen));
    LONGLONG time = 0, duration = 0;
    ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
    ASSERT_EQ(sample->GetSampleDuration(&duration), S_OK);
    // The first sample is frame 1 and not frame 0: i = 0 is due at start + 333,333 and i = 5 at
    // start + 1,999,998.
    EXPECT_EQ(time, start + (i + 1) * kInterval) << "frame n is due at start + n intervals";
    EXPECT_EQ(duration, kInterval);
    EXPECT_GE(seen, time) << "delivered before its frame was due";
    Com<IUnknown> token;
    ASSERT_EQ(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.PutVoid()), S_OK);
    EXPECT_EQ(token.Get(), tokens[i]) << "answered out of order";
    UINT32 cleanPoint = 0;
    EXPECT_EQ(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint), S_OK);
    EXPECT_EQ(cleanPoint, 1u);
    DWORD buffers = 0;
    ASSERT_EQ(sample->GetBufferCount(&buffers), S_OK);
    EXPECT_EQ(buffers, 1u);
    DWORD length = 0;
    EXPECT_EQ(sample->GetTotalLength(&length), S_OK);
    // NV12 has one luma byte a pixel and half as much again for chroma: 640 * 480 * 3 / 2 =
    // 460,800 bytes, with no row padding counted.
    EXPECT_EQ(length, 640u * 480 * 3 / 2);
  }
  // Six frames at 30 a second: 200 ms at the least, bounded loosely above
  // only so that a hang fails.
  EXPECT_GE(seen - before, 6 * kInterval);
  // 50,000,000 units are 5 seconds, far above the 200 ms expected, so a slow machine does not fail
  // here.
  EXPECT_LT(seen - before, 50'000'000);
  Com<IMFMediaEvent> extra;
  EXPECT_EQ(NextEvent(stream_.Get(), 100, extra.Put()), MF_E_NO_EVENTS_AVAILABLE)
      << "more samples than requests";
  // The samples were let go at the end of each turn of the loop, so once the test drops its own
  // references, a live token can only be one that something else still holds.
  for (IUnknown* token : tokens) token->Release();
  EXPECT_EQ(CountedToken::Live(), 0) << "a token was kept";
}

TEST_F(StreamingTest, ALateRequestIsAnsweredWithTheCurrentFrameAndTheNextWaitsForItsOwn) {
  LONGLONG start = 0;
  ASSERT_NO_FATAL_FAILURE(StartIn(1, &start));
  // 320 ms is 3,200,000 units, or 9.6 intervals, so frame 9 is already due when the request is
  // made. That is where the lower bound of 9 below comes from.
  Sleep(320);  // nine frames and more fall due unasked for
  const LONGLONG asked = MFGetSystemTime();
  ASSERT_EQ(Request(stream_.Get()), S_OK);
  Com<IMFSample> sample;
  LONGLONG seen = 0;
  ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put(), &seen));
  LONGLONG time = 0;
  ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
  EXPECT_EQ((time - start) % kInterval, 0);
  EXPECT_GE((time - start) / kInterval, 9) << "an old frame, or a queued one";
  // The current frame is the latest one already due, so it is less than one interval older than
  // the request. The upper bound is the delivery time, which allows for a new frame falling due
  // while the request is being answered.
  EXPECT_GT(time, asked - kInterval) << "not the frame current when asked";
  EXPECT_LE(time, seen);
  EXPECT_TRUE(NamesTheSameInstant(sample.Get()));
  // A request made without a token must leave the attribute off the sample altogether, not set it
  // to null.
  Com<IUnknown> token;
  EXPECT_EQ(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.PutVoid()),
            MF_E_ATTRIBUTENOTFOUND);

  ASSERT_EQ(Request(stream_.Get()), S_OK);
  Com<IMFSample> next;
  ASSERT_NO_FATAL_FAILURE(NextSample(next.Put(), &seen));
  LONGLONG nextTime = 0;
  ASSERT_EQ(next->GetSampleTime(&nextTime), S_OK);
  // The second request is made at once, within or near the same interval, and must still not get
  // the same frame again: it waits for a later one, on the same grid.
  EXPECT_GE(nextTime, time + kInterval);
  EXPECT_EQ((nextTime - start) % kInterval, 0);
  EXPECT_GE(seen, nextTime);
  EXPECT_TRUE(NamesTheSameInstant(next.Get()));
}

TEST_F(StreamingTest, AStopLetsGoOfAWaitingRequestAndNoFrameFollows) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  IUnknown* token = new CountedToken();
  ASSERT_EQ(Request(stream_.Get(), token), S_OK);
  // Drops the test's own reference, so the count of one that follows can only come from the
  // pending request.
  token->Release();
  EXPECT_EQ(CountedToken::Live(), 1) << "the waiting request holds its token";
  ASSERT_EQ(source_->Stop(), S_OK);
  // Checked as soon as Stop returns, without a wait, so the token has to be released inside the
  // Stop call and not later on another thread.
  EXPECT_EQ(CountedToken::Live(), 0);
  ASSERT_TRUE(ExpectEvent(source_.Get(), MESourceStopped));
  ASSERT_TRUE(ExpectEvent(stream_.Get(), MEStreamStopped));
  Com<IMFMediaEvent> event;
  // 150 ms covers four whole frame intervals, so a frame still scheduled from before the stop
  // would have arrived by now.
  EXPECT_EQ(NextEvent(stream_.Get(), 150, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
}

TEST_F(StreamingTest, StreamStateStopsPausesAndRunsTheStream) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  Com<IMFMediaStream2> stream;
  ASSERT_EQ(stream_->QueryInterface(kIidMediaStream2, stream.PutVoid()), S_OK);
  // Preset to a value other than the expected one, so that a call which returns S_OK without
  // writing the state is caught.
  MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
  ASSERT_EQ(stream->GetStreamState(&state), S_OK);
  EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
  EXPECT_EQ(stream->GetStreamState(nullptr), E_POINTER);
  EXPECT_EQ(stream->SetStreamState(static_cast<MF_STREAM_STATE>(7)), E_INVALIDARG);

  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
  ASSERT_EQ(stream->GetStreamState(&state), S_OK);
  EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);
  EXPECT_EQ(Request(stream_.Get()), MF_E_MEDIA_SOURCE_WRONGSTATE);

  // Paused, a request is held, not answered.
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
  ASSERT_EQ(Request(stream_.Get()), S_OK);
  Com<IMFMediaEvent> event;
  EXPECT_EQ(NextEvent(stream_.Get(), 150, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
  // No new request follows: the sample awaited next has to answer the one made while paused, which
  // shows that the request was kept and not dropped.
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
  Com<IMFSample> sample;
  ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put()));
}

TEST_F(StreamingTest, AStartWithTheStreamDeselectedRefusesRequestsAndSendsNoSample) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  ASSERT_EQ(descriptor->DeselectStream(0), S_OK);
  // Starts a source that is already running, without a Stop between. The descriptor now has its
  // one stream deselected, so the source reports its start while the stream must refuse requests
  // and stay silent.
  ASSERT_EQ(source_->Start(descriptor.Get(), nullptr, nullptr), S_OK);
  ASSERT_TRUE(ExpectEvent(source_.Get(), MESourceStarted));
  EXPECT_EQ(Request(stream_.Get()), MF_E_MEDIA_SOURCE_WRONGSTATE);
  Com<IMFMediaEvent> event;
  EXPECT_EQ(NextEvent(stream_.Get(), 150, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
}

TEST_F(StreamingTest, RunningAgainAfterAPauseKeepsTheStartsTimeLine) {
  LONGLONG start = 0;
  ASSERT_NO_FATAL_FAILURE(StartIn(1, &start));
  Com<IMFMediaStream2> stream;
  ASSERT_EQ(stream_->QueryInterface(kIidMediaStream2, stream.PutVoid()), S_OK);
  // 50 ms is 1.5 intervals: 500,000 % 333,333 leaves 166,667. With the 120 ms that follow, the
  // resume comes about 170 ms in, which leaves 33,335, so a grid begun at the pause or at the
  // resume would miss the multiples checked below.
  Sleep(50);  // off the start's first interval, so that a new time line would show
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
  // Read once the pause has taken effect. The 120 ms sleep then spans more than three intervals,
  // so the frame current at the resume fell due after this moment.
  const LONGLONG paused = MFGetSystemTime();
  Sleep(120);
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Request(stream_.Get()), S_OK);
    Com<IMFSample> sample;
    ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put()));
    LONGLONG time = 0;
    ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ((time - start) % kInterval, 0) << "off the start's grid";
    EXPECT_GE(time, paused) << "a frame from before the pause";
  }
}

// Keeps a stream descriptor and a sample's buffer while everything else is released, to show that
// the module can unload and that nothing but the test still refers to them.
TEST_F(StreamingTest, ADescriptorAndABufferKeptPastTheShutdownAreTheLastReferences) {
  ASSERT_NO_FATAL_FAILURE(StartIn(1));
  Com<IMFStreamDescriptor> descriptor;
  ASSERT_EQ(stream_->GetStreamDescriptor(descriptor.Put()), S_OK);
  ASSERT_EQ(Request(stream_.Get()), S_OK);
  // Declared outside the block so that the buffer outlives its sample, which is released at the
  // closing brace.
  Com<IMFMediaBuffer> buffer;
  {
    Com<IMFSample> sample;
    ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put()));
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.Put()), S_OK);
  }
  ASSERT_EQ(source_->Shutdown(), S_OK);
  // The test's own references to the stream, the source and the activation object go first, since
  // they would otherwise keep the module in use and the wait below would run to its deadline.
  stream_.Reset();
  source_.Reset();
  activate_.Reset();
  // Everything of the source's is gone once the DLL may unload.
  const ULONGLONG deadline = GetTickCount64() + 3000;
  while (module_.CanUnloadNow() != S_OK && GetTickCount64() < deadline) Sleep(5);
  // The descriptor and the buffer are still held here, so neither may count as an object of the
  // module.
  ASSERT_EQ(module_.CanUnloadNow(), S_OK);
  // ReleaseAndCount reports the references that remain after its own release, so zero means that
  // the test held the last one.
  EXPECT_EQ(descriptor.ReleaseAndCount(), 0u) << "something still holds the stream descriptor";
  EXPECT_EQ(buffer.ReleaseAndCount(), 0u) << "something still holds the sample's buffer";
}

// Where the pattern must show what, on frames 1 and 2 of each format.
struct Picture {
  // Borrowed from a locked buffer, so a Picture must not be read after the Unlock. The arithmetic
  // below assumes rows packed at the default stride, without padding.
  const BYTE* bytes;
  VideoFormat format;

  // YUY2 takes two bytes a pixel with luma first, so pixel (3, 1) at width 640 is byte 1280 + 6 =
  // 1286; in NV12 the same pixel is byte 643.
  BYTE Luma(UINT32 x, UINT32 y) const {
    return format.layout == PixelLayout::Nv12 ? bytes[y * format.width + x]
                                              : bytes[y * format.width * 2 + x * 2];
  }
  // Two neighbouring pixels share one U and V, so x is rounded down to even. For (5, 2) at
  // 640x480, NV12 reads bytes 307,200 + 640 + 4 = 307,844 and the next one; YUY2 reads U at 2560 +
  // 8 + 1 = 2569 and V two bytes on, past the second luma.
  std::pair<BYTE, BYTE> Chroma(UINT32 x, UINT32 y) const {
    const UINT32 pair = x & ~1u;
    const BYTE* at = format.layout == PixelLayout::Nv12
                         ? bytes + format.width * format.height + (y / 2) * format.width + pair
                         : bytes + y * format.width * 2 + pair * 2 + 1;
    return format.layout == PixelLayout::Nv12 ? std::make_pair(at[0], at[1])
                                              : std::make_pair(at[0], at[2]);
  }
};

struct PixelCase {
  const char* name;
  // Passed to StartIn to choose the format, so the rows must agree with the order in which the
  // source offers its formats.
  DWORD formatIndex;
  VideoFormat format;
  UINT32 firstBlockLeft;  // on frame 1

  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
  // raw bytes.
  friend void PrintTo(const PixelCase& row, std::ostream* out) { *out << row.name; }
};

const PixelCase kPixelCases[] = {
    {"Nv12_1280x720", 0, {PixelLayout::Nv12, 1280, 720}, 20},
    {"Nv12_640x480", 1, {PixelLayout::Nv12, 640, 480}, 10},
    {"Yuy2_1280x720", 2, {PixelLayout::Yuy2, 1280, 720}, 20},
    {"Yuy2_640x480", 3, {PixelLayout::Yuy2, 640, 480}, 10},
};

// 75 % colour bars, BT.601 studio range: Y, U, V.
const BYTE kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr BYTE kLit = 235;
constexpr BYTE kDark = 16;
// Segments lit for the digits drawn on frames 1 and 2, in the order a
// (top), b, c, d (bottom), e, f, g (middle).
const char* const kDigitSegments[] = {"abcdef", "bc", "abdeg"};

// Reads one pixel at the centre of each of the seven segments. The dark ones are checked too,
// since a 0 differs from an 8 only by its unlit middle. digit must be 0, 1 or 2, the entries of
// kDigitSegments.
void ExpectDigit(const Picture& picture, const PatternGeometry& geometry, UINT32 index, int digit) {
  const UINT32 left = geometry.DigitLeft(index), top = geometry.digitsTop;
  const UINT32 w = geometry.digitWidth, h = geometry.digitHeight, t = geometry.digitStroke;
  // The order has to follow the letters a to g, because the loop turns the index into a letter:
  // for digit 1, segment 2 is c and must be lit, while segment 3 is d and must be dark.
  const UINT32 centres[7][2] = {{w / 2, t / 2},     {w - t / 2, h / 4}, {w - t / 2, 3 * h / 4},
                                {w / 2, h - t / 2}, {t / 2, 3 * h / 4}, {t / 2, h / 4},
                                {w / 2, h / 2}};
  for (int segment = 0; segment < 7; ++segment) {
    const bool lit = strchr(kDigitSegments[digit], 'a' + segment) != nullptr;
    EXPECT_EQ(picture.Luma(left + centres[segment][0], top + centres[segment][1]),
              lit ? kLit : kDark)
        << "digit " << index << " (" << digit << "), segment " << static_cast<char>('a' + segment);
  }
}

class PatternPixelTest : public SourceTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PatternPixelTest, ShowsBarsTheMovingBlockAndTheFrameNumber) {
  const VideoFormat& format = GetParam().format;
  ASSERT_NO_FATAL_FAILURE(StartIn(GetParam().formatIndex));
  ASSERT_EQ(Request(stream_.Get()), S_OK);
  // Both requests are queued before the first sample is read, so that the two samples are frames 1
  // and 2. Asked for after the pixel checks, the second could skip ahead to a later frame.
  ASSERT_EQ(Request(stream_.Get()), S_OK);
  const PatternGeometry geometry(format.width, format.height);
  UINT32 previousLeft = 0;
  for (int frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE(frame);
    Com<IMFSample> sample;
    ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put()));
    Com<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(buffer.Put()), S_OK);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&bytes, nullptr, &length), S_OK);
    // An exact length means the rows carry no padding, which Picture depends on for its offsets.
    ASSERT_EQ(length, format.FrameBytes());
    const Picture picture{bytes, format};

    for (UINT32 bar = 0; bar < 8; ++bar) {
      // The middle of each bar, away from its edges: at width 1280, bar 3 is read at 480 + 80 =
      // 560.
      const UINT32 x = bar * format.width / 8 + format.width / 16, y = format.height / 4;
      EXPECT_EQ(picture.Luma(x, y), kBars[bar][0]) << "bar " << bar;
      EXPECT_EQ(picture.Chroma(x, y), std::make_pair(kBars[bar][1], kBars[bar][2]))
          << "bar " << bar;
    }
    EXPECT_EQ(picture.Luma(format.width / 2 - 4, format.height - 4), kDark);

    const UINT32 left = geometry.BlockLeft(frame), row = geometry.blockTop + geometry.blockSide / 2;
    EXPECT_EQ(left, GetParam().firstBlockLeft * frame) << "one step a frame";
    // The pixels just inside and just outside both edges pin the block's position and width
    // exactly. On frame 1 at 1280 wide, pixel 19 is dark and pixel 20 is lit.
    EXPECT_EQ(picture.Luma(left - 1, row), kDark);
    EXPECT_EQ(picture.Luma(left, row), kLit);
    EXPECT_EQ(picture.Luma(left + geometry.blockSide - 1, row), kLit);
    EXPECT_EQ(picture.Luma(left + geometry.blockSide, row), kDark);
    // On frame 2 the old left edge lies outside the block, at 20 against 40 for the wide formats,
    // so a lit pixel there would be a remnant of frame 1.
    if (frame == 2) EXPECT_EQ(picture.Luma(previousLeft, row), kDark) << "the block stayed";
    previousLeft = left;

    for (UINT32 index = 0; index < 5; ++index) ExpectDigit(picture, geometry, index, 0);
    // The number is six digits with leading zeros, so the last digit equals the frame number as
    // long as that stays below ten.
    ExpectDigit(picture, geometry, 5, frame);
    buffer->Unlock();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PatternPixelTest, ::testing::ValuesIn(kPixelCases), CaseName());

// The whole frame the pattern gives for a frame number, at the default
// stride, as a consumer's contiguous copy of a sample lays it out.
std::vector<BYTE> ReferenceFrame(const VideoFormat& format, ULONGLONG frame) {
  std::vector<BYTE> bytes(format.FrameBytes());
  const LONG stride = static_cast<LONG>(format.Stride());
  // YUY2 is a single packed plane, so the second pointer and stride stay empty unless the NV12
  // branch fills them in.
  FramePlanes planes = {{bytes.data(), nullptr}, {stride, 0}, 0};
  if (format.layout == PixelLayout::Nv12) {
    // The chroma plane follows the luma directly, at byte 307,200 for 640x480, and has the same
    // stride, because its half-width rows hold two bytes for each pair of pixels.
    planes.data[1] = bytes.data() + format.width * format.height;
    planes.stride[1] = stride;
  }
  DrawTestPattern(frame, planes, format);
  return bytes;
}

// The frame a sample holds is the one its time says, byte for byte.
::testing::AssertionResult HoldsFrame(IMFSample* sample, const VideoFormat& format,
                                      ULONGLONG frame) {
  Com<IMFMediaBuffer> buffer;
  HRESULT hr = sample->ConvertToContiguousBuffer(buffer.Put());
  BYTE* bytes = nullptr;
  DWORD length = 0;
  if (SUCCEEDED(hr)) hr = buffer->Lock(&bytes, nullptr, &length);
  if (FAILED(hr)) return ::testing::AssertionFailure() << "Lock: 0x" << std::hex << hr;
  const std::vector<BYTE> expected = ReferenceFrame(format, frame);
  // The lengths are compared first so that memcmp never reads beyond the reference frame, and the
  // result is kept because the bytes may not be touched after Unlock.
  const bool same = length == expected.size() && memcmp(bytes, expected.data(), length) == 0;
  buffer->Unlock();
  if (!same) return ::testing::AssertionFailure() << "not frame " << frame << " as drawn whole";
  return ::testing::AssertionSuccess();
}

class HeldSamplesTest : public SourceTest, public ::testing::WithParamInterface<PixelCase> {};

// A consumer that keeps up to four samples for a few frames each: every
// sample, a tracked one that comes back to be used again, with a 2-D
// buffer, holds exactly its own frame, and still does when the consumer
// lets it go.
TEST_P(HeldSamplesTest, EachHoldsItsOwnFrameWholeForAsLongAsItIsHeld) {
  const VideoFormat& format = GetParam().format;
  LONGLONG start = 0;
  ASSERT_NO_FATAL_FAILURE(StartIn(GetParam().formatIndex, &start));
  constexpr int kFrames = 24;
  constexpr size_t kHeld = 4;
  // An empty slot has a null sample; frame means something only while a sample is held.
  struct Held {
    Com<IMFSample> sample;
    ULONGLONG frame = 0;
  };
  std::vector<Held> held(kHeld);
  ULONGLONG previous = 0;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Request(stream_.Get()), S_OK);
    Com<IMFSample> sample;
    ASSERT_NO_FATAL_FAILURE(NextSample(sample.Put()));
    LONGLONG time = 0;
    ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
    // Turns the time back into a frame number: 999,999 units after the start is frame 3. The
    // expected picture is drawn from this number and not from i, because frames may be skipped
    // while the comparisons run.
    const ULONGLONG frame = static_cast<ULONGLONG>((time - start) / kInterval);
    // previous begins at 0, so this also requires the first sample to be frame 1 or later.
    EXPECT_GT(frame, previous) << "a frame twice";
    previous = frame;
    Com<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.Put()), S_OK);
    Com<IMF2DBuffer> planes;
    EXPECT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, planes.PutVoid()), S_OK);
    Com<IUnknown> tracked;
    EXPECT_EQ(sample->QueryInterface(livesource::kIidTrackedSample, tracked.PutVoid()), S_OK);
    EXPECT_TRUE(HoldsFrame(sample.Get(), format, frame));

    // Held one to four frames, by turns.
    Held& slot = held[static_cast<size_t>(i) % (1 + static_cast<size_t>(i) % kHeld)];
    if (slot.sample) {
      // Compared just before the release, so drawing a later frame into a buffer that is still
      // held would show up here.
      EXPECT_TRUE(HoldsFrame(slot.sample.Get(), format, slot.frame)) << "changed while held";
    }
    slot.sample.Reset();
    *slot.sample.Put() = sample.Get();
    // The slot was given the bare pointer, which takes no reference, so one is added for it; the
    // local sample releases its own at the end of the turn.
    sample->AddRef();
    slot.frame = frame;
  }
  // Samples still in their slots when the loop ends have not had their second comparison yet, so
  // they get it here.
  for (Held& slot : held) {
    if (slot.sample) EXPECT_TRUE(HoldsFrame(slot.sample.Get(), format, slot.frame));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HeldSamplesTest, ::testing::ValuesIn(kPixelCases), CaseName());

}  // namespace
