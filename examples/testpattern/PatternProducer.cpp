#include "PatternProducer.h"

#include <new>

#include "TestPattern.h"

namespace testpattern {

HRESULT PatternProducer::Create(REFCLSID, livesource::FrameProducer** producer) {
  *producer = new (std::nothrow) PatternProducer();
  return *producer ? S_OK : E_OUTOFMEMORY;
}

HRESULT PatternProducer::FillFrame(ULONGLONG frame, const livesource::FramePlanes& planes,
                                   const livesource::VideoFormat& format) {
  // A reused sample holds an earlier frame of the same format: most of it
  // is right already.
  if (planes.holds != 0) {
    UpdateTestPattern(planes.holds, frame, planes, format);
  } else {
    DrawTestPattern(frame, planes, format);
  }
  return S_OK;
}

}  // namespace testpattern
