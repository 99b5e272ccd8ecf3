#pragma once
#include <windows.h>

#include "FrameProducer.h"
#include "VideoFormats.h"

namespace testpattern {

// The formats the test pattern offers, the first current until a consumer
// chooses another.
constexpr livesource::VideoFormat kFormats[] = {
    {livesource::PixelLayout::Nv12, 1280, 720},
    {livesource::PixelLayout::Nv12, 640, 480},
    {livesource::PixelLayout::Yuy2, 1280, 720},
    {livesource::PixelLayout::Yuy2, 640, 480},
};
constexpr DWORD kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Fills each frame with the pattern, drawing only what changed when the
// planes hold an earlier frame. It keeps no state, so a start or stop
// changes nothing.
class PatternProducer final : public livesource::FrameProducer {
 public:
  static HRESULT Create(REFCLSID clsid, livesource::FrameProducer** producer);

  void StreamStarted(const livesource::VideoFormat&) override {}
  void StreamStopped() override {}
  HRESULT FillFrame(ULONGLONG frame, const livesource::FramePlanes& planes,
                    const livesource::VideoFormat& format) override;
};

}  // namespace testpattern
