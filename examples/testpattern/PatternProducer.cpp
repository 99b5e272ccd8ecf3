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
  DrawTestPattern(frame, planes, format);
  return S_OK;
}

}  // namespace testpattern
