#pragma once
#include <windows.h>

#include "VideoFormats.h"

namespace feed {

// What a feed camera offers, the first current until a consumer chooses
// another; all at 30 frames a second.
constexpr livesource::VideoFormat kFeedFormats[] = {
    {livesource::PixelLayout::Nv12, 1280, 720}, {livesource::PixelLayout::Nv12, 1920, 1080},
    {livesource::PixelLayout::Nv12, 640, 480},  {livesource::PixelLayout::Yuy2, 1920, 1080},
    {livesource::PixelLayout::Yuy2, 1280, 720}, {livesource::PixelLayout::Yuy2, 640, 480},
};
constexpr DWORD kFeedFormatCount = sizeof kFeedFormats / sizeof kFeedFormats[0];

}  // namespace feed
