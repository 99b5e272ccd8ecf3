#pragma once
#include <windows.h>
#include <mfidl.h>

namespace testpattern {

enum class PixelLayout {
  Nv12,  // a full-size luma plane, then one half-height plane of interleaved U and V
  Yuy2,  // Y0 U Y1 V for each pair of pixels
};

struct VideoFormat {
  PixelLayout layout;
  UINT32 width;
  UINT32 height;

  UINT32 Stride() const { return layout == PixelLayout::Nv12 ? width : width * 2; }
  UINT32 FrameBytes() const {
    return layout == PixelLayout::Nv12 ? width * height * 3 / 2 : width * height * 2;
  }
  const GUID& Subtype() const;
};

constexpr UINT32 kFramesPerSecond = 30;
// One frame interval in 100 ns units, as MFFrameRateToAverageTimePerFrame
// gives it for 30/1.
constexpr LONGLONG kFrameInterval = 333333;

// The formats the stream offers, the first of them current until a
// consumer chooses another.
constexpr VideoFormat kFormats[] = {
    {PixelLayout::Nv12, 1280, 720},
    {PixelLayout::Nv12, 640, 480},
    {PixelLayout::Yuy2, 1280, 720},
    {PixelLayout::Yuy2, 640, 480},
};
constexpr DWORD kFormatCount = sizeof kFormats / sizeof kFormats[0];

// A media type describing the format completely.
HRESULT CreateMediaType(const VideoFormat& format, IMFMediaType** type);
// The offered format a media type describes, or MF_E_INVALIDMEDIATYPE.
HRESULT FindFormat(IMFMediaType* type, VideoFormat* format);

}  // namespace testpattern
