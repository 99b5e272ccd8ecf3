/*
 * Paints a moving test picture in NV12 or YUY2: colour bars above a black band that holds a
 * sliding white block and the frame number in seven-segment digits. PatternGeometry derives the
 * layout from the frame size, and both drawing paths use it, so a full draw and an update agree on
 * every position. DrawTestPattern paints everything, while UpdateTestPattern turns one frame into
 * another by repainting just the block and the digits that differ.
 */
#include "TestPattern.h"

#include <string.h>

namespace testpattern {
namespace {

// Rounds down to an even number, 15 to 14, because both layouts share one chroma pair between two
// neighbouring pixels and an odd edge would split it.
UINT32 Even(UINT32 value) {
  return value & ~1u;
}

// Fills a rectangle whose position and size are even.
void FillRect(const FramePlanes& planes, PixelLayout layout, UINT32 left, UINT32 top, UINT32 width,
              UINT32 height, YuvColour colour) {
  if (layout == PixelLayout::Nv12) {
    for (UINT32 row = top; row < top + height; ++row) {
      memset(planes.data[0] + row * planes.stride[0] + left, colour.y, width);
    }
    // Chroma has half the rows, and its interleaved U and V bytes cover two columns per pair, so
    // left is the same byte offset as in the luma plane.
    for (UINT32 row = top / 2; row < (top + height) / 2; ++row) {
      BYTE* sample = planes.data[1] + row * planes.stride[1] + left;
      for (UINT32 pair = 0; pair < width / 2; ++pair) {
        sample[2 * pair] = colour.u;
        sample[2 * pair + 1] = colour.v;
      }
    }
    return;
  }
  // On a little-endian machine this lands in memory as Y, U, Y, V: two pixels in four bytes, hence
  // the offset of left * 2.
  const UINT32 quad = static_cast<UINT32>(colour.y) | static_cast<UINT32>(colour.u) << 8 |
                      static_cast<UINT32>(colour.y) << 16 | static_cast<UINT32>(colour.v) << 24;
  BYTE* first = planes.data[0] + top * planes.stride[0] + left * 2;
  for (UINT32 pair = 0; pair < width / 2; ++pair) memcpy(first + 4 * pair, &quad, 4);
  // The first row serves as the template that the other rows copy.
  for (UINT32 row = top + 1; row < top + height; ++row) {
    memcpy(planes.data[0] + row * planes.stride[0] + left * 2, first, width * 2);
  }
}

// Segments a to g: top, upper right, lower right, bottom, lower left,
// upper left, middle.
constexpr BYTE kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Paints only the lit segments, so the area must already be black. Bit s of the digit's mask
// selects segment[s], so table and array must keep the same order, and digit must be 0 to 9.
void DrawDigit(const FramePlanes& planes, PixelLayout layout, const PatternGeometry& geometry,
               UINT32 left, UINT32 digit) {
  const UINT32 top = geometry.digitsTop;
  const UINT32 w = geometry.digitWidth;
  const UINT32 h = geometry.digitHeight;
  const UINT32 t = geometry.digitStroke;
  const UINT32 half = Even(h / 2);
  const struct {
    UINT32 x, y, w, h;
  } segment[7] = {
      {0, 0, w, t},           {w - t, 0, t, half}, {w - t, half, t, h - half},   {0, h - t, w, t},
      {0, half, t, h - half}, {0, 0, t, half},     {0, Even((h - t) / 2), w, t},
  };
  for (UINT32 s = 0; s < 7; ++s) {
    if (kSegments[digit] & (1u << s)) {
      FillRect(planes, layout, left + segment[s].x, top + segment[s].y, segment[s].w, segment[s].h,
               kWhite);
    }
  }
}

}  // namespace

// At 1280x720 the bars end at 540, the block is 90 square with its top at 584 (585 made even), and
// it moves 20 a frame over a travel of 550. Members are initialised in declaration order, so
// barsBottom, blockSide and the digit sizes must be declared before the members computed from
// them.
PatternGeometry::PatternGeometry(UINT32 width, UINT32 height)
    : barsBottom(Even(height * 3 / 4)),
      blockSide(Even(height / 8)),
      blockTop(Even(barsBottom + (height - barsBottom - blockSide) / 2)),
      blockStep(Even(width / 64)),
      blockTravel(Even(width / 2 - blockSide)),
      digitWidth(Even(height / 12)),
      digitHeight(Even(height / 6)),
      digitStroke(Even(height / 60)),
      digitGap(Even(height / 48)),
      digitsLeft(
          Even(width - width / 40 - kDigitCount * digitWidth - (kDigitCount - 1) * digitGap)),
      digitsTop(Even(barsBottom + (height - barsBottom - digitHeight) / 2)) {}

// At 1280x720 frame 27 gives 540, and frame 28 gives 560 % 550 = 10. The left edge stays below
// blockTravel, which keeps the block within the left half.
UINT32 PatternGeometry::BlockLeft(ULONGLONG frame) const {
  return static_cast<UINT32>(frame * blockStep % blockTravel) & ~1u;
}

void DrawTestPattern(ULONGLONG frame, const FramePlanes& planes, const VideoFormat& format) {
  const PatternGeometry geometry(format.width, format.height);
  const PixelLayout layout = format.layout;
  // FillRect needs this even: 1280 gives 160 and 640 gives 80.
  const UINT32 barWidth = format.width / 8;
  for (UINT32 bar = 0; bar < 8; ++bar) {
    FillRect(planes, layout, bar * barWidth, 0, barWidth, geometry.barsBottom, kBarColours[bar]);
  }
  FillRect(planes, layout, 0, geometry.barsBottom, format.width,
           format.height - geometry.barsBottom, kBlack);
  FillRect(planes, layout, geometry.BlockLeft(frame), geometry.blockTop, geometry.blockSide,
           geometry.blockSide, kWhite);
  // The number wraps, so frame 1000000 shows as 0. Digits are peeled off from the right, with
  // leading zeros drawn.
  ULONGLONG number = frame % 1000000;
  for (UINT32 index = kDigitCount; index-- > 0;) {
    DrawDigit(planes, layout, geometry, geometry.DigitLeft(index),
              static_cast<UINT32>(number % 10));
    number /= 10;
  }
}

// The planes must hold exactly frame `from` in this same format, since the bars and the rest of
// the band are not repainted.
void UpdateTestPattern(ULONGLONG from, ULONGLONG to, const FramePlanes& planes,
                       const VideoFormat& format) {
  const PatternGeometry geometry(format.width, format.height);
  const PixelLayout layout = format.layout;
  const UINT32 oldLeft = geometry.BlockLeft(from);
  const UINT32 newLeft = geometry.BlockLeft(to);
  if (oldLeft != newLeft) {
    // Erase before drawing: a 90-wide block that moves 20 overlaps its old place, and the other
    // order would wipe part of the new one.
    FillRect(planes, layout, oldLeft, geometry.blockTop, geometry.blockSide, geometry.blockSide,
             kBlack);
    FillRect(planes, layout, newLeft, geometry.blockTop, geometry.blockSide, geometry.blockSide,
             kWhite);
  }
  ULONGLONG oldNumber = from % 1000000;
  ULONGLONG newNumber = to % 1000000;
  for (UINT32 index = kDigitCount; index-- > 0;) {
    const UINT32 oldDigit = static_cast<UINT32>(oldNumber % 10);
    const UINT32 newDigit = static_cast<UINT32>(newNumber % 10);
    oldNumber /= 10;
    newNumber /= 10;
    // Going from 41 to 42 repaints the last digit alone.
    if (oldDigit == newDigit) continue;
    const UINT32 left = geometry.DigitLeft(index);
    // Clears segments the old digit lit and the new one does not.
    FillRect(planes, layout, left, geometry.digitsTop, geometry.digitWidth, geometry.digitHeight,
             kBlack);
    DrawDigit(planes, layout, geometry, left, newDigit);
  }
}

}  // namespace testpattern
