#pragma once
#include <windows.h>

#include "feed/host/InputFormat.h"

namespace feed {

// A frame to write: NV12 (plane 0 luma, plane 1 interleaved U and V) or
// YUY2 (plane 0 only), each plane with its stride.
struct OutputFrame {
  bool nv12;
  UINT32 width;
  UINT32 height;
  BYTE* data[2];
  int stride[2];
};

// Where the picture goes inside an output frame: as large as fits with the
// input's aspect ratio kept, centred, every edge on an even pixel; the rest
// is bars.
struct PictureRect {
  UINT32 left, top, width, height;
};
PictureRect FitPicture(UINT32 inputWidth, UINT32 inputHeight, UINT32 outputWidth,
                       UINT32 outputHeight);

// Turns input frames into output frames with libyuv: colour conversion to
// BT.601 limited range, scaling, and black bars (Y 16, U and V 128). Its
// scratch memory grows to the largest sizes seen and is kept, so that a
// steady stream allocates nothing. One thread at a time.
class FrameConverter {
 public:
  FrameConverter() = default;
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;
  ~FrameConverter();

  HRESULT Convert(const InputFormat& format, const BYTE* frame, const OutputFrame& output);

 private:
  struct Scratch {
    BYTE* bytes = nullptr;
    size_t size = 0;
  };
  struct I420 {
    BYTE* y;
    BYTE* u;
    BYTE* v;
    int width, height;
  };
  static BYTE* Reserve(Scratch& scratch, size_t bytes);
  static I420 I420In(BYTE* bytes, int width, int height);

  HRESULT FromArgb(const BYTE* argb, int stride, int width, int height, const OutputFrame& output,
                   const PictureRect& picture);
  HRESULT FromI420(const I420& frame, const OutputFrame& output, const PictureRect& picture);

  Scratch argb_;
  Scratch argbScaled_;
  Scratch i420_;
  Scratch i420Scaled_;
};

}  // namespace feed
