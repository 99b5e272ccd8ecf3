#pragma once
#include <windows.h>

// The pixel layouts the feed host takes on standard input. Each name gives
// the bytes of a pixel in memory order; rows are packed, planes follow one
// another with no padding.
namespace feed {

enum class InputLayout { Bgra, Rgba, Bgr24, Rgb24, Gray, I420, Nv12, Yuy2 };

constexpr UINT32 kMaxInputSide = 7680;

struct InputFormat {
  InputLayout layout;
  UINT32 width;
  UINT32 height;

  UINT32 FrameBytes() const;
};

// A frame of input as planes: each plane's first byte and its stride.
// Packed layouts use plane 0; NV12 planes 0 and 1; I420 all three.
struct InputPlanes {
  const BYTE* data[3];
  int stride[3];
};
InputPlanes PlanesOf(const InputFormat& format, const BYTE* frame);

// The layout a name stands for; false for a name that is none of them.
bool ParseLayout(const wchar_t* name, InputLayout* layout);
// The names, in order, for the lines that list them: nullptr past the last.
const wchar_t* LayoutNameAt(size_t index);
bool IsYuv(InputLayout layout);

}  // namespace feed
