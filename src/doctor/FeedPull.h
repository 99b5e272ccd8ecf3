// The feed trial's pull: samples asked of the camera's stream as an app's
// pipeline asks for them, each read and counted into a FeedPull
// (FeedVerdicts.h), and the type the stream runs in, which the frames are
// read by. Apart from the trial, so that a stand-in stream drives it.
#pragma once

#include <mfidl.h>

#include <functional>

#include "doctor/FeedVerdicts.h"
#include "doctor/TestFrames.h"

// A stream's running type, as far as the trial reads frames by it.
struct StreamFormat {
  bool nv12 = true;  // else YUY2
  UINT32 width = 0;
  UINT32 height = 0;
  double rate = 30;  // frames a second, the feed's 30 where the type has none
};

// The type's format; MF_E_INVALIDMEDIATYPE for a subtype other than NV12 or
// YUY2, or a size too small to carry the frame's marks.
HRESULT FormatOf(IMFMediaType* type, StreamFormat* format);

// The type the stream actually runs in: its descriptor's current type. The
// source from GetMediaSource is shared, and another app may have chosen the
// type before the trial's choice.
HRESULT RunningFormat(IMFMediaStream* stream, StreamFormat* format);

// What one sample read as, counted into the pull; `written`: when the
// frame of its number was published (0 when unknown), and `arrived`: when
// the sample came, both in performance counter ticks.
void CountSample(const testframes::Reading& reading, LONGLONG arrived, LONGLONG written,
                 FeedPull* pull);

using SampleReader = std::function<HRESULT(IMFSample*, testframes::Reading*)>;
using WrittenAt = std::function<LONGLONG(uint32_t number)>;

// Pulls for `ms`, or until Ctrl-C, with two requests outstanding as a
// pipeline keeps them.
void PullSamples(IMFMediaStream* stream, DWORD ms, const SampleReader& read,
                 const WrittenAt& writtenAt, FeedPull* pull);

// The next event of a generator, waiting at most `ms` and watching for
// Ctrl-C; MF_E_NO_EVENTS_AVAILABLE when none came.
HRESULT NextEvent(IMFMediaEventGenerator* generator, DWORD ms, IMFMediaEvent** event);
// Waits up to 5 s for an event of one type, dropping others; its value's
// object.
HRESULT WaitForEvent(IMFMediaEventGenerator* generator, MediaEventType wanted, REFIID iid,
                     void** object);
