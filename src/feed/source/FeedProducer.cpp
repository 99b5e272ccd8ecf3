#include "feed/source/FeedProducer.h"

#include <wchar.h>

#include "feed/ChannelSecurity.h"
#include "feed/FeedSlots.h"
#include "feed/FrameExchange.h"
#include "feed/source/Slate.h"
#include "libyuv.h"

namespace feed {
namespace {

constexpr ULONGLONG kRetryMs = 500;

// Sections made by this process, for the next one's name: every source in
// the process names its own.
volatile LONG sectionsMade = 0;

UINT32 FourccOf(const livesource::VideoFormat& format) {
  return format.layout == livesource::PixelLayout::Nv12 ? kFourccNv12 : kFourccYuy2;
}

}  // namespace

FeedProducer::FeedProducer(DWORD slot) : slot_(slot) {}

FeedProducer::~FeedProducer() {
  Detach();
}

void FeedProducer::StreamStarted(const livesource::VideoFormat& format) {
  Detach();
  format_ = format;
  running_ = true;
  lastAttempt_ = GetTickCount64();
  Attach();
}

void FeedProducer::StreamStopped() {
  running_ = false;
  Detach();
}

HRESULT FeedProducer::FillFrame(ULONGLONG, const livesource::FramePlanes& planes,
                                const livesource::VideoFormat& format) {
  if (header_ && !HostStillThere()) Detach();
  if (!header_ && running_ && GetTickCount64() - lastAttempt_ >= kRetryMs) {
    lastAttempt_ = GetTickCount64();
    Attach();
  }
  // The section holds frames of the run's format only.
  const bool sameFormat = format.layout == format_.layout && format.width == format_.width &&
                          format.height == format_.height;
  if (header_ && sameFormat) {
    bool fresh = false;
    const LONG taken = TakeBuffer(&header_->exchange, held_, &fresh);
    if (taken >= kBufferCount) {
      // No host of ours writes that: stop trusting this one.
      Detach();
    } else {
      held_ = taken;
      hasFrame_ = hasFrame_ || fresh;
      if (hasFrame_) {
        // The layout as this side made it: the host could rewrite the header.
        const BYTE* buffer = reinterpret_cast<const BYTE*>(header_) + kSectionAlignment +
                             static_cast<size_t>(held_) * bufferStride_;
        CopyFrame(buffer, planes, format);
        return S_OK;
      }
    }
  }
  DrawSlate(format, planes);
  return S_OK;
}

void FeedProducer::CopyFrame(const BYTE* frame, const livesource::FramePlanes& planes,
                             const livesource::VideoFormat& format) const {
  const int width = static_cast<int>(format.width);
  const int height = static_cast<int>(format.height);
  if (format.layout == livesource::PixelLayout::Nv12) {
    libyuv::CopyPlane(frame, width, planes.data[0], planes.stride[0], width, height);
    libyuv::CopyPlane(frame + static_cast<size_t>(width) * height, width, planes.data[1],
                      planes.stride[1], width, height / 2);
    return;
  }
  libyuv::CopyPlane(frame, width * 2, planes.data[0], planes.stride[0], width * 2, height);
}

HRESULT FeedProducer::Attach() {
  wchar_t pipeName[kPipeNameLength];
  SlotPipeName(slot_, pipeName);
  // Identification only: the host may learn who connected, not act as them.
  pipe_ = CreateFileW(pipeName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());

  ChannelSecurity security;
  HRESULT hr = security.ForSection(pipe_);
  AttachRequest request = {kChannelMagic, kChannelVersion, FourccOf(format_), format_.width,
                           format_.height, {}};
  swprintf(request.section, kSectionNameLength, L"Global\\QuillmereFeed-%lu-%lu-%lu", slot_ + 1,
           GetCurrentProcessId(),
           static_cast<unsigned long>(InterlockedIncrement(&sectionsMade)));
  const UINT32 frameBytes = ChannelFrameBytes(request.fourcc, request.width, request.height);
  const ULONGLONG bytes = SectionBytes(frameBytes);
  if (SUCCEEDED(hr)) {
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                  static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                  request.section);
    // A section of that name made by someone else is not ours to trust.
    if (!section_ || GetLastError() == ERROR_ALREADY_EXISTS) hr = HRESULT_FROM_WIN32(GetLastError());
  }
  if (SUCCEEDED(hr)) {
    header_ = static_cast<SectionHeader*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!header_) hr = HRESULT_FROM_WIN32(GetLastError());
  }
  if (SUCCEEDED(hr)) {
    *header_ = SectionHeader{kChannelMagic,      kChannelVersion,   request.fourcc,
                             request.width,      request.height,    frameBytes,
                             kSectionAlignment,  AlignedToSection(frameBytes),
                             kFirstExchangeWord};
    bufferStride_ = AlignedToSection(frameBytes);
    held_ = kFirstReaderBuffer;
    hasFrame_ = false;
    // The pipe's buffer holds one request and is empty now: this does not wait.
    DWORD written = 0;
    if (!WriteFile(pipe_, &request, sizeof request, &written, nullptr)) {
      hr = HRESULT_FROM_WIN32(GetLastError());
    }
  }
  if (FAILED(hr)) Detach();
  return hr;
}

void FeedProducer::Detach() {
  if (header_) UnmapViewOfFile(header_);
  header_ = nullptr;
  if (section_) CloseHandle(section_);
  section_ = nullptr;
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
  hasFrame_ = false;
}

bool FeedProducer::HostStillThere() const {
  DWORD available = 0;
  return PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) != FALSE;
}

}  // namespace feed
