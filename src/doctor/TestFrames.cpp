/*
 * Draws numbered test frames and recognizes them again in a YUV picture they were fitted into.
 * DrawBgra fills the top three quarters with colour bars and the rest with black and white cells
 * that carry the number; Read samples the middle of each bar and cell. Both take the cell pattern
 * from CellIsWhite, so they stay in step.
 */
#include "doctor/TestFrames.h"

#include <stdlib.h>

#include "feed/host/FrameConverter.h"

namespace testframes {
namespace {

struct Bgra {
  uint8_t b, g, r, a;
};
constexpr Bgra kBarBgra[kBars] = {
    {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
constexpr Bgra kWhite = {255, 255, 255, 255};
constexpr Bgra kBlack = {0, 0, 0, 255};
// The luma between black's 16 and white's 235.
constexpr int kWhiteAbove = 125;
constexpr int kTolerance = 4;

// Cell i's value: the marks, the number's bits, the parity, the end.
bool CellIsWhite(uint32_t number, int cell) {
  if (cell == 0 || cell == kCells - 1) return true;
  if (cell == 1) return false;
  // Cells 2 to 13 hold bits 11 to 0, highest first: number 5 makes cells 11 and 13 white.
  if (cell < 14) return (number >> (13 - cell) & 1) != 0;
  // The parity cell is white for an odd count of ones, as for 7, which has three.
  int ones = 0;
  for (int bit = 0; bit < 12; ++bit) ones += static_cast<int>(number >> bit & 1);
  return ones % 2 != 0;
}

Yuv At(const Picture& picture, UINT32 x, UINT32 y) {
  // Two neighbouring pixels share one chroma pair, which starts at the even one. For x = 7 the
  // NV12 chroma is at bytes 6 and 7 of its row, and the packed group Y, U, Y, V at bytes 12 to 15.
  x &= ~1u;
  const ptrdiff_t row = static_cast<ptrdiff_t>(y) * picture.stride[0];
  if (picture.nv12) {
    const uint8_t* chroma = picture.data[1] + static_cast<ptrdiff_t>(y / 2) * picture.stride[1] + x;
    return {picture.data[0][row + x], chroma[0], chroma[1]};
  }
  const uint8_t* pair = picture.data[0] + row + static_cast<ptrdiff_t>(x) * 2;
  return {pair[0], pair[1], pair[3]};
}

}  // namespace

const Yuv kBarColours[kBars] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
const wchar_t* const kBarNames[kBars] = {L"red", L"green", L"blue", L"white"};

// The width must be a multiple of kBars and of kCells: a remainder would index past the last bar,
// and a width below kCells would divide by zero.
void DrawBgra(uint32_t number, uint8_t* frame, UINT32 width, UINT32 height) {
  Bgra* pixels = reinterpret_cast<Bgra*>(frame);
  const UINT32 barsEnd = height / 4 * 3;
  for (UINT32 y = 0; y < height; ++y) {
    Bgra* row = pixels + static_cast<size_t>(y) * width;
    for (UINT32 x = 0; x < width; ++x) {
      if (y < barsEnd) {
        row[x] = kBarBgra[x / (width / kBars)];
      } else {
        row[x] = CellIsWhite(number & kNumberMask, static_cast<int>(x / (width / kCells))) ? kWhite
                                                                                           : kBlack;
      }
    }
  }
}

Reading Read(const Picture& picture, UINT32 sentWidth, UINT32 sentHeight) {
  Reading reading = {};
  const feed::PictureRect sent =
      feed::FitPicture(sentWidth, sentHeight, picture.width, picture.height);
  // Bars fill the top six eighths, so their middle is at three eighths, and the cells' at seven:
  // rows 270 and 630 of 720.
  const UINT32 barsY = sent.top + sent.height / 8 * 3;
  for (int bar = 0; bar < kBars; ++bar) {
    // Takes the bar's centre, away from edges blurred by scaling: with four bars in 1280 pixels,
    // bar 1 is sampled at 480.
    reading.bars[bar] = At(picture, sent.left + (2 * bar + 1) * sent.width / (2 * kBars), barsY);
  }
  const UINT32 cellsY = sent.top + sent.height / 8 * 7;
  bool white[kCells];
  for (int cell = 0; cell < kCells; ++cell) {
    white[cell] =
        At(picture, sent.left + (2 * cell + 1) * sent.width / (2 * kCells), cellsY).y > kWhiteAbove;
  }
  uint32_t number = 0;
  for (int cell = 2; cell < 14; ++cell) number = number << 1 | (white[cell] ? 1 : 0);
  // The marks and the parity must all agree. Otherwise the number is 0, which is also a valid
  // number, so callers must test ours.
  reading.ours = white[0] && !white[1] && white[kCells - 1] && white[14] == CellIsWhite(number, 14);
  reading.number = reading.ours ? number : 0;
  return reading;
}

bool ColourMatches(const Yuv& seen, const Yuv& expected) {
  return abs(seen.y - expected.y) <= kTolerance && abs(seen.u - expected.u) <= kTolerance &&
         abs(seen.v - expected.v) <= kTolerance;
}

}  // namespace testframes
