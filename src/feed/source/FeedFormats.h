#pragma once
#include <windows.h>

#include "VideoFormats.h"
#include "feed/FeedChannel.h"

namespace feed {

// The standard types, in the order offered.
constexpr livesource::VideoFormat kStandardFeedFormats[] = {
    {livesource::PixelLayout::Nv12, 1280, 720}, {livesource::PixelLayout::Nv12, 1920, 1080},
    {livesource::PixelLayout::Nv12, 640, 480},  {livesource::PixelLayout::Yuy2, 1920, 1080},
    {livesource::PixelLayout::Yuy2, 1280, 720}, {livesource::PixelLayout::Yuy2, 640, 480},
};
constexpr DWORD kStandardFeedFormatCount =
    sizeof kStandardFeedFormats / sizeof kStandardFeedFormats[0];
// The longest list OfferedFeedFormats makes.
constexpr DWORD kMaxFeedFormats = 2 + 2 * kStandardFeedFormatCount;

// What a feed camera offers, the first current until a consumer chooses
// another: with a feed host's offer, the feed's own size at its rate (NV12,
// then YUY2) where OffersOwnSize allows it, then the standard types at the
// feed's rate, then at 30, each once; with none, or one that is no offer of
// ours, the standard types at 30. Returns how many it wrote, at most
// kMaxFeedFormats.
DWORD OfferedFeedFormats(const FeedOffer* offer,
                         livesource::VideoFormat (&formats)[kMaxFeedFormats]);

// Whether an offer read from a pipe is one this release can take.
bool IsValidOffer(const FeedOffer& offer);

}  // namespace feed
