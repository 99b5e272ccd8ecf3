/*
 * Builds a camera's format list by appending candidates in order of preference; a repeat is
 * dropped, so each format keeps its earliest place.
 */
#include "feed/source/FeedFormats.h"

namespace feed {
namespace {

void AddOnce(const livesource::VideoFormat& format,
             livesource::VideoFormat (&formats)[kMaxFeedFormats], DWORD* count) {
  for (DWORD i = 0; i < *count; ++i) {
    if (formats[i] == format) return;
  }
  if (*count < kMaxFeedFormats) formats[(*count)++] = format;
}

void AddStandard(UINT32 fps, livesource::VideoFormat (&formats)[kMaxFeedFormats], DWORD* count) {
  // Each entry is copied, since the constexpr table carries no rate and cannot be written.
  for (livesource::VideoFormat format : kStandardFeedFormats) {
    format.fps = fps;
    AddOnce(format, formats, count);
  }
}

}  // namespace

bool IsValidOffer(const FeedOffer& offer) {
  return offer.magic == kChannelMagic && offer.version == kChannelVersion &&
         offer.fps >= kMinFeedRate && offer.fps <= kMaxFeedRate && offer.width > 0 &&
         offer.height > 0;
}

DWORD OfferedFeedFormats(const FeedOffer* offer,
                         livesource::VideoFormat (&formats)[kMaxFeedFormats]) {
  DWORD count = 0;
  // The null test has to come first, because IsValidOffer takes a reference.
  if (!offer || !IsValidOffer(*offer)) {
    AddStandard(kDefaultFeedRate, formats, &count);
    return count;
  }
  if (OffersOwnSize(offer->width, offer->height)) {
    AddOnce({livesource::PixelLayout::Nv12, offer->width, offer->height, offer->fps}, formats,
            &count);
    AddOnce({livesource::PixelLayout::Yuy2, offer->width, offer->height, offer->fps}, formats,
            &count);
  }
  AddStandard(offer->fps, formats, &count);
  // For a feed already at 30 this pass adds nothing; at another rate it adds up to six, and 2 + 6
  // + 6 just fills the 14 places.
  AddStandard(kDefaultFeedRate, formats, &count);
  return count;
}

}  // namespace feed
