#pragma once
#include <windows.h>

#include "FrameProducer.h"

// What a feed camera shows while no feed host sends to it: black, with the
// words NO FEED in grey (Y 180, neutral chroma) across the middle, their
// letters drawn on a 5 x 7 grid of square cells, each cell a 90th of the
// frame's height (rounded down to even, at least 2 pixels).
namespace feed {

void DrawSlate(const livesource::VideoFormat& format, const livesource::FramePlanes& planes);

}  // namespace feed
