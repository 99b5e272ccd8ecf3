#pragma once
#include <windows.h>

// What a feed host and a feed source say to each other.
//
// The feed host owns a slot's pipe (see FeedSlots.h). A source with a
// consumer connects to it, creates a frame section of its own under a
// random name (see SectionName.h), in the Global namespace from session 0,
// where a user cannot create one and the frame server's account can, and
// sends one AttachRequest naming it. The host opens the
// section and writes every new frame into it, converted to the source's
// format, through a FrameExchange; the source copies the newest one into
// each sample. The pipe carries nothing more: its end tells either side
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
#define QUILLMERE_FEED_CHANNEL_VERSION 1
#endif
constexpr UINT32 kChannelVersion = QUILLMERE_FEED_CHANNEL_VERSION;

constexpr UINT32 kFourccNv12 = 0x3231564E;
constexpr UINT32 kFourccYuy2 = 0x32595559;

constexpr DWORD kSectionNameLength = 80;

// The one message, source to host.
struct AttachRequest {
  UINT32 magic;
  UINT32 version;
  UINT32 fourcc;
  UINT32 width;
  UINT32 height;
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
