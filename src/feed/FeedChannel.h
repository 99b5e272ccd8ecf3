#pragma once
#include <windows.h>

#include "livesource/CounterTime.h"

// What a feed host and a feed source say to each other.
//
// The feed host owns a slot's pipe (see FeedSlots.h). On every connection
// it first writes one FeedOffer: the feed's own size and rate, from which
// a source activated for the slot makes its media types. A source with a
// consumer then creates a frame section of its own under a random name
// (see SectionName.h), in the Global namespace from session 0, where a user
// cannot create one and the frame server's account can, and an event named
// after it (ArrivalEventName), and sends one AttachRequest naming the
// section. The host opens both, writes every new frame into the section,
// converted to the source's format, through a FrameExchange, stamps it, and
// sets the event; the source, waiting on the event, delivers the newest
// frame at once. The pipe carries nothing more: its end tells either side
// that the other has gone.
namespace feed {

// How a feed host makes a slot's pipe: messages, blocking reads, and no
// client from another machine.
constexpr DWORD kSlotPipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
// How a source opens it: overlapped, and at identification level, so that
// the host may learn who connected but never act as them.
constexpr DWORD kSourcePipeFlags =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

constexpr UINT32 kChannelMagic = 0x4446514D;  // "MQFD"
// The doctor's tests build a feed source of another release with another.
#ifndef QUILLMERE_FEED_CHANNEL_VERSION
#define QUILLMERE_FEED_CHANNEL_VERSION 2
#endif
constexpr UINT32 kChannelVersion = QUILLMERE_FEED_CHANNEL_VERSION;

constexpr UINT32 kFourccNv12 = 0x3231564E;
constexpr UINT32 kFourccYuy2 = 0x32595559;

constexpr DWORD kSectionNameLength = 80;

// Frame rates a feed may have, in whole frames a second.
constexpr UINT32 kMinFeedRate = 1;
constexpr UINT32 kMaxFeedRate = 120;
constexpr UINT32 kDefaultFeedRate = 30;
// The largest feed offered as a camera type of its own size, either way up;
// a larger one, or one odd on a side, which NV12 and YUY2 cannot hold, is
// offered at the standard sizes only.
constexpr UINT32 kMaxOwnTypeLongSide = 3840;
constexpr UINT32 kMaxOwnTypeShortSide = 2160;

inline bool OffersOwnSize(UINT32 width, UINT32 height) {
  const UINT32 longSide = width > height ? width : height;
  const UINT32 shortSide = width > height ? height : width;
  return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 &&
         longSide <= kMaxOwnTypeLongSide && shortSide <= kMaxOwnTypeShortSide;
}

// Host to source, first on every connection.
struct FeedOffer {
  UINT32 magic;
  UINT32 version;
  UINT32 width;  // the feed's input size
  UINT32 height;
  UINT32 fps;
};

// Source to host, once.
struct AttachRequest {
  UINT32 magic;
  UINT32 version;
  UINT32 fourcc;
  UINT32 width;
  UINT32 height;
  UINT32 fps;                           // the rate of the type the consumer chose
  wchar_t section[kSectionNameLength];  // NUL-terminated
};

// The start of a frame section. The source writes all but `exchange`
// before it sends the request; frame buffer i starts at
// headerBytes + i * bufferStride.
struct SectionHeader {
  UINT32 magic;
  UINT32 version;
  UINT32 fourcc;
  UINT32 width;
  UINT32 height;
  UINT32 frameBytes;
  UINT32 headerBytes;
  UINT32 bufferStride;
  volatile LONG exchange;  // the FrameExchange word
  UINT32 reserved;
  // When the host published each buffer, on livesource::CounterTime()'s
  // clock; written before the buffer is handed over.
  volatile LONGLONG published[3];
};

constexpr UINT32 kSectionAlignment = 4096;

inline UINT32 ChannelFrameBytes(UINT32 fourcc, UINT32 width, UINT32 height) {
  return fourcc == kFourccNv12 ? width * height * 3 / 2 : width * height * 2;
}

inline UINT32 AlignedToSection(UINT32 bytes) {
  return (bytes + kSectionAlignment - 1) & ~(kSectionAlignment - 1);
}

// Header, then three buffers.
inline ULONGLONG SectionBytes(UINT32 frameBytes) {
  return kSectionAlignment + 3ull * AlignedToSection(frameBytes);
}

}  // namespace feed
