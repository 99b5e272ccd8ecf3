/*
 * Describes raw input frames: the bytes one takes, where its planes start, and which name stands
 * for which layout. FrameBytes and PlanesOf each switch on the layout and must agree, since a
 * reader fills exactly FrameBytes and a converter then follows the planes. A new layout needs a
 * case in both and an entry in the name table.
 */
#include "feed/host/InputFormat.h"

#include <wchar.h>

namespace feed {
namespace {

struct LayoutName {
  const wchar_t* name;
  InputLayout layout;
};
constexpr LayoutName kLayoutNames[] = {
    {L"bgra", InputLayout::Bgra},   {L"rgba", InputLayout::Rgba}, {L"bgr24", InputLayout::Bgr24},
    {L"rgb24", InputLayout::Rgb24}, {L"gray", InputLayout::Gray}, {L"i420", InputLayout::I420},
    {L"nv12", InputLayout::Nv12},   {L"yuy2", InputLayout::Yuy2},
};

}  // namespace

// The arithmetic is 32-bit: sides up to kMaxInputSide fit, as 7680 x 7680 x 4 is 235929600. A
// value outside the enum gives 0.
UINT32 InputFormat::FrameBytes() const {
  const UINT32 pixels = width * height;
  switch (layout) {
    case InputLayout::Bgra:
    case InputLayout::Rgba:
      return pixels * 4;
    case InputLayout::Bgr24:
    case InputLayout::Rgb24:
      return pixels * 3;
    case InputLayout::Gray:
      return pixels;
    case InputLayout::I420:
    case InputLayout::Nv12:
      return pixels * 3 / 2;
    case InputLayout::Yuy2:
      return pixels * 2;
  }
  return 0;
}

// The planes point into frame, so they last only as long as it does. For I420 at 640x480, U is at
// byte 307200 and V at 384000, both with stride 320; the sides must be even.
InputPlanes PlanesOf(const InputFormat& format, const BYTE* frame) {
  const int width = static_cast<int>(format.width);
  const size_t luma = static_cast<size_t>(format.width) * format.height;
  InputPlanes planes = {{frame, nullptr, nullptr}, {width, 0, 0}};
  switch (format.layout) {
    case InputLayout::Bgra:
    case InputLayout::Rgba:
      planes.stride[0] = width * 4;
      break;
    case InputLayout::Bgr24:
    case InputLayout::Rgb24:
      planes.stride[0] = width * 3;
      break;
    case InputLayout::Gray:
      break;
    case InputLayout::I420:
      planes.data[1] = frame + luma;
      planes.data[2] = frame + luma + luma / 4;
      planes.stride[1] = planes.stride[2] = width / 2;
      break;
    case InputLayout::Nv12:
      planes.data[1] = frame + luma;
      planes.stride[1] = width;
      break;
    case InputLayout::Yuy2:
      planes.stride[0] = width * 2;
      break;
  }
  return planes;
}

// The match is exact and case-sensitive, and *layout is left untouched when nothing matches.
bool ParseLayout(const wchar_t* name, InputLayout* layout) {
  for (const LayoutName& entry : kLayoutNames) {
    if (wcscmp(name, entry.name) == 0) {
      *layout = entry.layout;
      return true;
    }
  }
  return false;
}

const wchar_t* LayoutNameAt(size_t index) {
  return index < sizeof kLayoutNames / sizeof kLayoutNames[0] ? kLayoutNames[index].name : nullptr;
}

bool IsYuv(InputLayout layout) {
  return layout == InputLayout::I420 || layout == InputLayout::Nv12 || layout == InputLayout::Yuy2;
}

}  // namespace feed
