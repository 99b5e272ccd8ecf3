#pragma once
#include <windows.h>
#include <mfidl.h>

#include "FrameProducer.h"
#include "VideoFormats.h"

namespace livesource {

// A new sample holding the given frame, as the producer fills it, in one
// system-memory buffer at the format's default stride, stamped with its
// time and one frame interval's duration, and marked as a key frame.
HRESULT CreateFrameSample(const VideoFormat& format, FrameProducer& producer, ULONGLONG frame,
                          LONGLONG time, IMFSample** sample);

}  // namespace livesource
