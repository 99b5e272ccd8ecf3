#pragma once
#include <windows.h>
#include <mfidl.h>

#include "FrameProducer.h"
#include "SamplePool.h"

namespace livesource {

// A sample of the pool's format holding the given frame, as the producer
// fills it through IMF2DBuffer::Lock2D, stamped with its time (the system
// clock's), its device time (the performance counter's, as
// MFSampleExtension_DeviceTimestamp carries it) and one frame interval's
// duration, marked as a key frame, and sent: it comes back to the pool
// when its consumer releases it.
HRESULT CreateFrameSample(SamplePool& pool, FrameProducer& producer, ULONGLONG frame, LONGLONG time,
                          LONGLONG deviceTime, IMFSample** sample);

}  // namespace livesource
