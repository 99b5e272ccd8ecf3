#pragma once
#include <windows.h>
#include <mfidl.h>

#include "VideoFormats.h"

namespace testpattern {

// A new sample holding the given frame of the pattern in one system-memory
// buffer at the default stride, stamped with its time and one frame
// interval's duration, and marked as a key frame.
HRESULT CreateFrameSample(const VideoFormat& format, ULONGLONG frame, LONGLONG time,
                          IMFSample** sample);

}  // namespace testpattern
