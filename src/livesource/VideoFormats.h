#pragma once
#include <windows.h>
#include <mfidl.h>

namespace livesource {

enum class PixelLayout {
  Nv12,  // a full-size luma plane, then one half-height plane of interleaved U and V
  Yuy2,  // Y0 U Y1 V for each pair of pixels
};

constexpr UINT32 kFramesPerSecond = 30;
// One frame interval in 100 ns units, as MFFrameRateToAverageTimePerFrame
// gives it for 30/1.
constexpr LONGLONG kFrameInterval = 333333;

struct VideoFormat {
  PixelLayout layout;
  UINT32 width;
  UINT32 height;
  UINT32 fps = kFramesPerSecond;  // whole frames a second, 1 or more

  // One frame interval in 100 ns units, rounded as MFFrameRateToAverageTimePerFrame
  // rounds whole rates.
  LONGLONG Interval() const { return (10000000 + fps / 2) / fps; }

  UINT32 Stride() const { return layout == PixelLayout::Nv12 ? width : width * 2; }
  UINT32 FrameBytes() const {
    return layout == PixelLayout::Nv12 ? width * height * 3 / 2 : width * height * 2;
  }
  const GUID& Subtype() const;
  bool operator==(const VideoFormat& other) const {
    return layout == other.layout && width == other.width && height == other.height &&
           fps == other.fps;
  }
};

// A media type describing the format completely, colour included: BT.601
// studio range, the values every producer writes.
HRESULT CreateMediaType(const VideoFormat& format, IMFMediaType** type);
// The one of the offered formats a media type describes, or
// MF_E_INVALIDMEDIATYPE.
HRESULT FindFormat(IMFMediaType* type, const VideoFormat* offered, DWORD count,
                   VideoFormat* format);

}  // namespace livesource
