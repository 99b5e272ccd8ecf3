#pragma once
#include <windows.h>

#include "FrameProducer.h"
#include "VideoFormats.h"

namespace testpattern {

using livesource::FramePlanes;
using livesource::PixelLayout;
using livesource::VideoFormat;

// Where the pattern puts things, in pixels, for a frame size. Every figure
// is even, so that each shape covers whole chroma samples in both layouts.
//   rows [0, barsBottom): eight vertical colour bars, 75 % intensity, of
//     width/8 each: white, yellow, cyan, green, magenta, red, blue, black;
//   rows [barsBottom, height): black, holding a white square block that
//     moves right by blockStep each frame across the left half, and the
//     frame number modulo 1,000,000 as six white seven-segment digits,
//     right-aligned.
struct PatternGeometry {
  UINT32 barsBottom;
  UINT32 blockSide, blockTop, blockStep, blockTravel;
  UINT32 digitWidth, digitHeight, digitStroke, digitGap, digitsLeft, digitsTop;

  explicit PatternGeometry(UINT32 width, UINT32 height);
  UINT32 BlockLeft(ULONGLONG frame) const;
  UINT32 DigitLeft(UINT32 index) const { return digitsLeft + index * (digitWidth + digitGap); }
};

constexpr UINT32 kDigitCount = 6;

struct YuvColour {
  BYTE y, u, v;
};
// BT.601 studio-range values.
constexpr YuvColour kBarColours[8] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
    {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128},
};
constexpr YuvColour kBlack = {16, 128, 128};
constexpr YuvColour kWhite = {235, 128, 128};

// Draws the given frame of the pattern into the planes of a frame of the
// format. The same frame number always gives the same pixels.
void DrawTestPattern(ULONGLONG frame, const FramePlanes& planes, const VideoFormat& format);
// Turns planes that hold frame `from` of the pattern into frame `to`,
// drawing only what differs: the block and the digits that changed.
void UpdateTestPattern(ULONGLONG from, ULONGLONG to, const FramePlanes& planes,
                       const VideoFormat& format);

}  // namespace testpattern
