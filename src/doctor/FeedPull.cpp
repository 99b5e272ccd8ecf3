/*
 * Pulls samples from a started camera stream for a set time and tallies what each one showed.
 * PullSamples drives it: it keeps requests outstanding, waits for each sample through
 * WaitForEvent, which polls with NextEvent, has the caller's reader decode it, and passes the
 * reading to CountSample. FormatOf and RunningFormat supply the size and subtype a reader needs
 * beforehand. Deadlines run on GetTickCount64, latencies on the performance counter. PullSamples
 * returns nothing: a failed call ends the pull, and its status and name stay in the FeedPull.
 */
#include "doctor/FeedPull.h"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>

#include "doctor/ConsoleInterruption.h"

namespace {

constexpr DWORD kEventWithinMs = 5000;

// Fits a difference of two counter readings as well as a reading itself, which is how CountSample
// stores the first and last arrival.
double Milliseconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

}  // namespace

HRESULT FormatOf(IMFMediaType* type, StreamFormat* format) {
  GUID subtype = {};
  UINT64 size = 0;
  HRESULT status = type->GetGUID(MF_MT_SUBTYPE, &subtype);
  if (SUCCEEDED(status)) status = type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  if (FAILED(status)) return status;
  format->nv12 = subtype == MFVideoFormat_NV12;
  // The attribute packs the width in the upper 32 bits and the height in the lower, so the second
  // cast keeps the height by dropping the rest.
  format->width = static_cast<UINT32>(size >> 32);
  format->height = static_cast<UINT32>(size);
  if ((!format->nv12 && subtype != MFVideoFormat_YUY2) || format->width < 16 ||
      format->height < 8) {
    return MF_E_INVALIDMEDIATYPE;
  }
  UINT64 rate = 0;
  format->rate = 30;
  // Numerator above, denominator below: 30000 over 1001 gives about 29.97. A missing rate or a
  // zero denominator leaves the 30 set above, so nothing divides by zero.
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)) && static_cast<UINT32>(rate) != 0) {
    format->rate = static_cast<double>(rate >> 32) / static_cast<UINT32>(rate);
  }
  return S_OK;
}

HRESULT RunningFormat(IMFMediaStream* stream, StreamFormat* format) {
  IMFStreamDescriptor* descriptor = nullptr;
  HRESULT status = stream->GetStreamDescriptor(&descriptor);
  if (FAILED(status)) return status;
  IMFMediaTypeHandler* handler = nullptr;
  status = descriptor->GetMediaTypeHandler(&handler);
  descriptor->Release();
  if (FAILED(status)) return status;
  IMFMediaType* type = nullptr;
  status = handler->GetCurrentMediaType(&type);
  handler->Release();
  if (FAILED(status)) return status;
  status = FormatOf(type, format);
  type->Release();
  return status;
}

void CountSample(const testframes::Reading& reading, LONGLONG arrived, LONGLONG written,
                 FeedPull* pull) {
  ++pull->samples;
  if (!reading.ours) {
    // A slate before the first own frame is counted apart from one after it, so this test must
    // come before own is incremented.
    ++(pull->own == 0 ? pull->slateBefore : pull->slateAfter);
    return;
  }
  ++pull->own;
  if (pull->own == 1) pull->firstOwnMs = Milliseconds(arrived);
  pull->lastOwnMs = Milliseconds(arrived);
  // Compared with the previous own sample only: numbers 5, 5, 6 make three own samples but two
  // distinct frames. The first one is fresh whatever lastNumber holds.
  const bool fresh = pull->own == 1 || reading.number != pull->lastNumber;
  pull->lastNumber = reading.number;
  // A frame's first sample only: a frame shown again is no later for it.
  if (fresh) {
    ++pull->distinctOwn;
    // A time later than the arrival belongs to a newer frame that reused the number, so it gives
    // no latency, and neither does an unknown one.
    if (written != 0 && written <= arrived) {
      pull->latencies.push_back(Milliseconds(arrived - written));
    }
  }
  bool matches = true;
  for (int bar = 0; bar < testframes::kBars; ++bar) {
    matches = matches && testframes::ColourMatches(reading.bars[bar], testframes::kBarColours[bar]);
  }
  // The increment runs only on a mismatch, so badColours counts every bad sample while firstBad
  // keeps the bars of the first.
  if (!matches && pull->badColours++ == 0) {
    std::copy(reading.bars, reading.bars + testframes::kBars, pull->firstBad);
  }
}

void PullSamples(IMFMediaStream* stream, DWORD ms, const SampleReader& read,
                 const WrittenAt& writtenAt, FeedPull* pull) {
  const ULONGLONG until = GetTickCount64() + ms;
  DWORD requested = 0;
  while (GetTickCount64() < until && !Interrupted()) {
    // Two requests out, as a pipeline keeps them.
    while (requested < 2) {
      const HRESULT status = stream->RequestSample(nullptr);
      if (FAILED(status)) {
        pull->failure = status;
        pull->failedCall = L"IMFMediaStream::RequestSample";
        return;
      }
      ++requested;
    }
    IMFSample* sample = nullptr;
    HRESULT status =
        WaitForEvent(stream, MEMediaSample, IID_IMFSample, reinterpret_cast<void**>(&sample));
    // Nothing came in time, or Ctrl-C cut the wait short. The requests are still out, so requested
    // stays as it is and the loop condition decides whether to go on.
    if (status == MF_E_NO_EVENTS_AVAILABLE) continue;
    if (FAILED(status)) {
      pull->failure = status;
      pull->failedCall = L"the stream's MEMediaSample";
      return;
    }
    // Taken before the sample is read, so that decoding time does not count as latency.
    const LONGLONG arrived = Now();
    --requested;
    testframes::Reading reading = {};
    status = read(sample, &reading);
    sample->Release();
    if (FAILED(status)) {
      // CountSample is not reached on this path, so the unreadable sample is counted here.
      ++pull->samples;
      pull->failure = status;
      pull->failedCall = L"reading a sample's buffer";
      return;
    }
    CountSample(reading, arrived, reading.ours ? writtenAt(reading.number) : 0, pull);
  }
}

HRESULT NextEvent(IMFMediaEventGenerator* generator, DWORD ms, IMFMediaEvent** event) {
  const ULONGLONG until = GetTickCount64() + ms;
  for (;;) {
    // Polled rather than blocked on, so that Ctrl-C is noticed between tries. With ms at 0 the
    // queue is still tried once.
    const HRESULT status = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event);
    if (status != MF_E_NO_EVENTS_AVAILABLE) return status;
    if (GetTickCount64() >= until || Interrupted()) return status;
    Sleep(1);
  }
}

HRESULT WaitForEvent(IMFMediaEventGenerator* generator, MediaEventType wanted, REFIID iid,
                     void** object) {
  const ULONGLONG until = GetTickCount64() + kEventWithinMs;
  for (;;) {
    // The dropped events share one deadline: each round gets only what is left of it.
    const ULONGLONG now = GetTickCount64();
    IMFMediaEvent* event = nullptr;
    HRESULT status =
        NextEvent(generator, now < until ? static_cast<DWORD>(until - now) : 0, &event);
    if (FAILED(status)) return status;
    MediaEventType type = MEUnknown;
    HRESULT eventStatus = S_OK;
    event->GetType(&type);
    event->GetStatus(&eventStatus);
    // A failure carried by an event of any type ends the wait, not just one of the wanted type.
    if (FAILED(eventStatus)) {
      event->Release();
      return eventStatus;
    }
    if (type == wanted) {
      if (object) {
        PROPVARIANT value;
        PropVariantInit(&value);
        status = event->GetValue(&value);
        if (SUCCEEDED(status)) {
          // QueryInterface gives the caller a reference of its own, so clearing the value below
          // does not take the object away.
          status = value.vt == VT_UNKNOWN && value.punkVal
                       ? value.punkVal->QueryInterface(iid, object)
                       : E_UNEXPECTED;
        }
        PropVariantClear(&value);
      }
      event->Release();
      return status;
    }
    event->Release();
  }
}
