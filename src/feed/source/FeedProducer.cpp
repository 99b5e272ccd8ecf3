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

// The calling thread's last error as a failure, whatever it holds.
HRESULT LastFailure() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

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
  pipe_ =
      CreateFileW(pipeName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return LastFailure();

  ChannelSecurity security;
  HRESULT hr = security.ForSection(pipe_);
  AttachRequest request = {kChannelMagic, kChannelVersion, FourccOf(format_),
                           format_.width, format_.height,  {}};
  swprintf(request.section, kSectionNameLength, L"Global\\QuillmereFeed-%lu-%lu-%lu", slot_ + 1,
           GetCurrentProcessId(), static_cast<unsigned long>(InterlockedIncrement(&sectionsMade)));
  const UINT32 frameBytes = ChannelFrameBytes(request.fourcc, request.width, request.height);
  const ULONGLONG bytes = SectionBytes(frameBytes);
  if (SUCCEEDED(hr)) {
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                  static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                  request.section);
    // A section of that name made by someone else is not ours to trust.
    if (!section_) {
      hr = LastFailure();
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
      hr = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
  }
  if (SUCCEEDED(hr)) {
    header_ = static_cast<SectionHeader*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!header_) hr = LastFailure();
  }
  if (SUCCEEDED(hr) && header_) {
    *header_ = SectionHeader{
        kChannelMagic,     kChannelVersion, request.fourcc,    request.width,
        request.height,    frameBytes,      kSectionAlignment, AlignedToSection(frameBytes),
        kFirstExchangeWord};
    bufferStride_ = AlignedToSection(frameBytes);
    held_ = kFirstReaderBuffer;
    hasFrame_ = false;
    hr = SendRequest(request);
  }
  if (SUCCEEDED(hr)) {
    // The host sends nothing: this read ends only when the host does.
    hostGone_ = OVERLAPPED{};
    if (ReadFile(pipe_, &unexpected_, sizeof unexpected_, nullptr, &hostGone_) ||
        GetLastError() != ERROR_IO_PENDING) {
      hr = HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
    } else {
      reading_ = true;
    }
  }
  if (FAILED(hr)) Detach();
  return hr;
}

HRESULT FeedProducer::SendRequest(const AttachRequest& request) {
  // The pipe's buffer holds one request and is empty now: the write is done
  // at once, and one that is not is given up rather than waited for.
  OVERLAPPED write = {};
  DWORD written = 0;
  if (!WriteFile(pipe_, &request, sizeof request, nullptr, &write)) {
    if (GetLastError() != ERROR_IO_PENDING) return HRESULT_FROM_WIN32(GetLastError());
    if (!HasOverlappedIoCompleted(&write)) CancelIoEx(pipe_, &write);
  }
  if (!GetOverlappedResult(pipe_, &write, &written, TRUE))
    return HRESULT_FROM_WIN32(GetLastError());
  return written == sizeof request ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

void FeedProducer::Detach() {
  if (reading_) {
    // The read owns its OVERLAPPED until it has completed.
    CancelIoEx(pipe_, &hostGone_);
    DWORD count = 0;
    GetOverlappedResult(pipe_, &hostGone_, &count, TRUE);
    reading_ = false;
  }
  if (header_) UnmapViewOfFile(header_);
  header_ = nullptr;
  if (section_) CloseHandle(section_);
  section_ = nullptr;
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
  hasFrame_ = false;
}

// A look at memory, not a call: the pending read completes when the host's
// end closes, however it ends.
bool FeedProducer::HostStillThere() const {
  return !HasOverlappedIoCompleted(&hostGone_);
}

}  // namespace feed
