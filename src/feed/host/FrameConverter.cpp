/*
 * Fits an input picture into an output frame of another size and pixel format, with black bars
 * over the rest. Convert works out the picture's rectangle, paints the bars and picks a route by
 * input layout: RGB and grey go through ARGB and FromArgb, YUV through I420 and FromI420, while
 * some pairs that libyuv converts in one call skip the detour. Both helpers scale first if the
 * size differs, then write the output format. Intermediate pictures live in scratch buffers kept
 * between calls, so two threads cannot share a converter.
 */
#include "feed/host/FrameConverter.h"

#include <initializer_list>

#include "libyuv.h"

namespace feed {
namespace {

// A YUY2 pixel pair, Y0 U Y1 V, as one little-endian word: black.
constexpr uint32_t kYuy2Black = 0x80108010;

// Clears the lowest bit, so 533 becomes 532. Two neighbouring pixels share their chroma, and in
// NV12 two rows do too, so an odd edge would cut through a sample.
UINT32 Even(UINT32 value) {
  return value & ~1u;
}

// The output's own rectangle inside the frame: each plane's first byte there.
OutputFrame Inside(const OutputFrame& output, const PictureRect& picture) {
  // The strides stay those of the whole output, so that each row steps past the side bars.
  OutputFrame inside = output;
  inside.width = picture.width;
  inside.height = picture.height;
  if (output.nv12) {
    inside.data[0] += static_cast<size_t>(picture.top) * output.stride[0] + picture.left;
    // Chroma has half the rows but as many bytes per row as luma: left 240, top 120 means 60 rows
    // down and 240 bytes in. An odd left would start on a V.
    inside.data[1] += static_cast<size_t>(picture.top / 2) * output.stride[1] + picture.left;
  } else {
    inside.data[0] +=
        static_cast<size_t>(picture.top) * output.stride[0] + static_cast<size_t>(picture.left) * 2;
  }
  return inside;
}

void FillBlack(const OutputFrame& output, UINT32 left, UINT32 top, UINT32 width, UINT32 height) {
  if (width == 0 || height == 0) return;
  if (output.nv12) {
    libyuv::SetPlane(output.data[0] + static_cast<size_t>(top) * output.stride[0] + left,
                     output.stride[0], static_cast<int>(width), static_cast<int>(height), 16);
    libyuv::SetPlane(output.data[1] + static_cast<size_t>(top / 2) * output.stride[1] + left,
                     output.stride[1], static_cast<int>(width), static_cast<int>(height / 2), 128);
    return;
  }
  // ARGBRect fills 4-byte pixels and a YUY2 pair is 4 bytes, so x and width are halved: a bar 240
  // pixels wide is 120 words. The stride is in bytes and stays.
  libyuv::ARGBRect(output.data[0], output.stride[0], static_cast<int>(left / 2),
                   static_cast<int>(top), static_cast<int>(width / 2), static_cast<int>(height),
                   kYuy2Black);
}

// The side bars cover only the picture's rows, so nothing is painted twice. The picture must lie
// inside the output, or the unsigned subtractions would wrap.
void FillBars(const OutputFrame& output, const PictureRect& picture) {
  const UINT32 right = picture.left + picture.width;
  const UINT32 bottom = picture.top + picture.height;
  FillBlack(output, 0, 0, output.width, picture.top);
  FillBlack(output, 0, bottom, output.width, output.height - bottom);
  FillBlack(output, 0, picture.top, picture.left, picture.height);
  FillBlack(output, right, picture.top, output.width - right, picture.height);
}

int Status(int libyuvResult) {
  return libyuvResult == 0 ? S_OK : E_INVALIDARG;
}

}  // namespace

// Compares the aspect ratios by cross-multiplying, then shrinks one side. For 640x480 in
// 1920x1080, wide is 691200 and tall 921600, so the width becomes 691200 / 480 = 1440 and left is
// 240.
PictureRect FitPicture(UINT32 inputWidth, UINT32 inputHeight, UINT32 outputWidth,
                       UINT32 outputHeight) {
  PictureRect picture = {0, 0, outputWidth, outputHeight};
  const ULONGLONG wide = static_cast<ULONGLONG>(inputWidth) * outputHeight;
  const ULONGLONG tall = static_cast<ULONGLONG>(inputHeight) * outputWidth;
  // Adding half the divisor rounds to the nearest before Even rounds down: 1920x800 in 1280x720
  // gives 533, then 532, with 94 rows of bar above and below.
  if (wide > tall) {
    // Wider than the output: full width, bars above and below.
    picture.height = Even(static_cast<UINT32>((tall + inputWidth / 2) / inputWidth));
  } else if (wide < tall) {
    picture.width = Even(static_cast<UINT32>((wide + inputHeight / 2) / inputHeight));
  }
  // A very long or thin input can round to 0, which leaves nothing to scale to. The output itself
  // must be at least 2x2, or the centring below would wrap.
  if (picture.width < 2) picture.width = 2;
  if (picture.height < 2) picture.height = 2;
  // Rounding down can make the right or bottom bar the larger: a gap of 6 splits into 2 and 4.
  picture.left = Even((outputWidth - picture.width) / 2);
  picture.top = Even((outputHeight - picture.height) / 2);
  return picture;
}

FrameConverter::~FrameConverter() {
  for (Scratch* scratch : {&argb_, &argbScaled_, &i420_, &i420Scaled_}) {
    if (scratch->bytes) VirtualFree(scratch->bytes, 0, MEM_RELEASE);
  }
}

// Only grows. The old block is freed first and its contents are not carried over, so pointers from
// an earlier call for the same scratch may be stale.
BYTE* FrameConverter::Reserve(Scratch& scratch, size_t bytes) {
  if (scratch.size >= bytes) return scratch.bytes;
  if (scratch.bytes) VirtualFree(scratch.bytes, 0, MEM_RELEASE);
  scratch.bytes =
      static_cast<BYTE*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // After a failed allocation the size is 0, so the next call tries again instead of returning
  // null as a buffer.
  scratch.size = scratch.bytes ? bytes : 0;
  return scratch.bytes;
}

// At 640x480, U starts at byte 307200 and V at 384000, with 460800 bytes in all. Both sides must
// be even for luma / 4 to be a chroma plane's size.
FrameConverter::I420 FrameConverter::I420In(BYTE* bytes, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  return {bytes, bytes + luma, bytes + luma + luma / 4, width, height};
}

// The bars are painted before any step that can fail, so after an error the output may hold bars
// around an unfinished picture.
HRESULT FrameConverter::Convert(const InputFormat& format, const BYTE* frame,
                                const OutputFrame& output) {
  const PictureRect picture = FitPicture(format.width, format.height, output.width, output.height);
  FillBars(output, picture);
  const InputPlanes in = PlanesOf(format, frame);
  const int width = static_cast<int>(format.width);
  const int height = static_cast<int>(format.height);
  const OutputFrame inside = Inside(output, picture);
  // Compares with the picture, not the output: 1280x720 in 1280x960 has bars of 120 rows yet needs
  // no scaling.
  const bool sameSize = picture.width == format.width && picture.height == format.height;
  const size_t argbBytes = static_cast<size_t>(format.width) * format.height * 4;

  switch (format.layout) {
    case InputLayout::Bgra:
      return FromArgb(in.data[0], in.stride[0], width, height, output, picture);
    // libyuv names these formats by little-endian word, so R, G, B, A in memory is its ABGR. Its
    // ARGB is B, G, R, A, which is why Bgra above needs no conversion first.
    case InputLayout::Rgba: {
      if (sameSize && output.nv12) {
        return Status(libyuv::ABGRToNV12(in.data[0], in.stride[0], inside.data[0], inside.stride[0],
                                         inside.data[1], inside.stride[1], width, height));
      }
      BYTE* argb = Reserve(argb_, argbBytes);
      if (!argb) return E_OUTOFMEMORY;
      libyuv::ABGRToARGB(in.data[0], in.stride[0], argb, width * 4, width, height);
      return FromArgb(argb, width * 4, width, height, output, picture);
    }
    case InputLayout::Bgr24:
    case InputLayout::Rgb24:
    case InputLayout::Gray: {
      BYTE* argb = Reserve(argb_, argbBytes);
      if (!argb) return E_OUTOFMEMORY;
      // In libyuv, RGB24 is B, G, R in memory and RAW is R, G, B; swapping the calls would
      // exchange red and blue.
      if (format.layout == InputLayout::Bgr24) {
        libyuv::RGB24ToARGB(in.data[0], in.stride[0], argb, width * 4, width, height);
      } else if (format.layout == InputLayout::Rgb24) {
        libyuv::RAWToARGB(in.data[0], in.stride[0], argb, width * 4, width, height);
      } else {
        // Full-range grey, as an image's grey is.
        libyuv::J400ToARGB(in.data[0], in.stride[0], argb, width * 4, width, height);
      }
      return FromArgb(argb, width * 4, width, height, output, picture);
    }
    case InputLayout::I420: {
      // The planes are read only; the struct's pointers are not const.
      const I420 source = {const_cast<BYTE*>(in.data[0]), const_cast<BYTE*>(in.data[1]),
                           const_cast<BYTE*>(in.data[2]), width, height};
      return FromI420(source, output, picture);
    }
    case InputLayout::Nv12: {
      // NV12 stays NV12 even when scaled; only YUY2 output needs its chroma split into I420.
      if (output.nv12) {
        if (sameSize) {
          return Status(libyuv::NV12Copy(in.data[0], in.stride[0], in.data[1], in.stride[1],
                                         inside.data[0], inside.stride[0], inside.data[1],
                                         inside.stride[1], width, height));
        }
        return Status(libyuv::NV12Scale(in.data[0], in.stride[0], in.data[1], in.stride[1], width,
                                        height, inside.data[0], inside.stride[0], inside.data[1],
                                        inside.stride[1], static_cast<int>(picture.width),
                                        static_cast<int>(picture.height), libyuv::kFilterBox));
      }
      BYTE* bytes = Reserve(i420_, static_cast<size_t>(format.width) * format.height * 3 / 2);
      if (!bytes) return E_OUTOFMEMORY;
      const I420 i420 = I420In(bytes, width, height);
      libyuv::NV12ToI420(in.data[0], in.stride[0], in.data[1], in.stride[1], i420.y, width, i420.u,
                         width / 2, i420.v, width / 2, width, height);
      return FromI420(i420, output, picture);
    }
    case InputLayout::Yuy2: {
      if (sameSize) {
        if (output.nv12) {
          return Status(libyuv::YUY2ToNV12(in.data[0], in.stride[0], inside.data[0],
                                           inside.stride[0], inside.data[1], inside.stride[1],
                                           width, height));
        }
        libyuv::CopyPlane(in.data[0], in.stride[0], inside.data[0], inside.stride[0], width * 2,
                          height);
        return S_OK;
      }
      // Scaling needs luma and chroma in separate planes. The Nv12 case can use the same scratch,
      // as a call has one layout.
      BYTE* bytes = Reserve(i420_, static_cast<size_t>(format.width) * format.height * 3 / 2);
      if (!bytes) return E_OUTOFMEMORY;
      const I420 i420 = I420In(bytes, width, height);
      libyuv::YUY2ToI420(in.data[0], in.stride[0], i420.y, width, i420.u, width / 2, i420.v,
                         width / 2, width, height);
      return FromI420(i420, output, picture);
    }
  }
  return E_INVALIDARG;
}

// Scales while still in ARGB, so that only the final size is converted to YUV. The input may lie
// in argb_, so the scaled copy needs a buffer of its own.
HRESULT FrameConverter::FromArgb(const BYTE* argb, int stride, int width, int height,
                                 const OutputFrame& output, const PictureRect& picture) {
  const int pictureWidth = static_cast<int>(picture.width);
  const int pictureHeight = static_cast<int>(picture.height);
  if (pictureWidth != width || pictureHeight != height) {
    BYTE* scaled = Reserve(argbScaled_, static_cast<size_t>(picture.width) * picture.height * 4);
    if (!scaled) return E_OUTOFMEMORY;
    if (libyuv::ARGBScale(argb, stride, width, height, scaled, pictureWidth * 4, pictureWidth,
                          pictureHeight, libyuv::kFilterBox) != 0) {
      return E_INVALIDARG;
    }
    argb = scaled;
    stride = pictureWidth * 4;
  }
  const OutputFrame inside = Inside(output, picture);
  if (output.nv12) {
    return Status(libyuv::ARGBToNV12(argb, stride, inside.data[0], inside.stride[0], inside.data[1],
                                     inside.stride[1], pictureWidth, pictureHeight));
  }
  return Status(libyuv::ARGBToYUY2(argb, stride, inside.data[0], inside.stride[0], pictureWidth,
                                   pictureHeight));
}

// Takes planes without padding, since the strides are derived from the width. The input may lie in
// i420_, hence the second buffer for scaling.
HRESULT FrameConverter::FromI420(const I420& frame, const OutputFrame& output,
                                 const PictureRect& picture) {
  const int pictureWidth = static_cast<int>(picture.width);
  const int pictureHeight = static_cast<int>(picture.height);
  I420 source = frame;
  if (pictureWidth != frame.width || pictureHeight != frame.height) {
    BYTE* bytes = Reserve(i420Scaled_, static_cast<size_t>(picture.width) * picture.height * 3 / 2);
    if (!bytes) return E_OUTOFMEMORY;
    source = I420In(bytes, pictureWidth, pictureHeight);
    if (libyuv::I420Scale(frame.y, frame.width, frame.u, frame.width / 2, frame.v, frame.width / 2,
                          frame.width, frame.height, source.y, pictureWidth, source.u,
                          pictureWidth / 2, source.v, pictureWidth / 2, pictureWidth, pictureHeight,
                          libyuv::kFilterBox) != 0) {
      return E_INVALIDARG;
    }
  }
  const OutputFrame inside = Inside(output, picture);
  if (output.nv12) {
    return Status(libyuv::I420ToNV12(source.y, source.width, source.u, source.width / 2, source.v,
                                     source.width / 2, inside.data[0], inside.stride[0],
                                     inside.data[1], inside.stride[1], pictureWidth,
                                     pictureHeight));
  }
  return Status(libyuv::I420ToYUY2(source.y, source.width, source.u, source.width / 2, source.v,
                                   source.width / 2, inside.data[0], inside.stride[0], pictureWidth,
                                   pictureHeight));
}

}  // namespace feed
