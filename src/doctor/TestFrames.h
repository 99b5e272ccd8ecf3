// The frames the feed trial sends, and what it reads back from a sample:
// four colour bars across the top three quarters (red, green, blue,
// white), and across the bottom quarter sixteen cells, white or black, that
// carry the frame's number: a white and a black cell that mark the frame as
// the doctor's, twelve bits of the number (the most significant first), a
// parity cell that makes the white cells of the thirteen even, and a white
// cell. The slate's black bottom never reads as one.
#pragma once

#include <windows.h>

#include <stdint.h>

namespace testframes {

constexpr int kBars = 4;
constexpr int kCells = 16;
constexpr uint32_t kNumberMask = 0xFFF;

// BGRA, width * 4 bytes a row; width a multiple of 16, height of 4.
void DrawBgra(uint32_t number, uint8_t* frame, UINT32 width, UINT32 height);

struct Yuv {
  int y, u, v;
};
// The bars as BT.601 limited range has them.
extern const Yuv kBarColours[kBars];
extern const wchar_t* const kBarNames[kBars];

// A sample's picture: NV12 (plane 0 luma, plane 1 chroma) or YUY2 (plane 0).
struct Picture {
  bool nv12;
  UINT32 width;
  UINT32 height;
  const uint8_t* data[2];
  LONG stride[2];
};

struct Reading {
  bool ours;        // the marks are there and the parity holds
  uint32_t number;  // when ours
  Yuv bars[kBars];  // each bar's middle, as the sample has it
};
// `sentWidth` x `sentHeight`: the size the frames were sent at, which the
// feed host fits into the picture as FitPicture says.
Reading Read(const Picture& picture, UINT32 sentWidth, UINT32 sentHeight);

// Within the conversion's rounding of the expected colour.
bool ColourMatches(const Yuv& seen, const Yuv& expected);

}  // namespace testframes
