#include "feed/source/FeedProducer.h"

#include <utility>

#include "feed/FeedChannel.h"
#include "feed/FeedSlots.h"
#include "feed/FrameExchange.h"
#include "feed/HostOwner.h"
#include "feed/PipeMessage.h"
#include "feed/SectionName.h"
#include "feed/source/FeedFormats.h"
#include "feed/source/Slate.h"
#include "libyuv.h"

namespace feed {
namespace {

constexpr ULONGLONG kRetryMs = 500;
// A host writes its offer as soon as it takes the connection; one that has
// not within this is no host to wait for.
constexpr DWORD kOfferWithinMs = 500;
// While a host takes one connection, the next waits for a new instance.
constexpr DWORD kInstanceWithinMs = 250;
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
  EndRun(false, {});
  if (work_) {
    // An attach under way sees the run ended and closes what it made.
    WaitForThreadpoolWorkCallbacks(work_, FALSE);
    CloseThreadpoolWork(work_);
  }
}

HRESULT FeedProducer::Initialize() {
  work_ = CreateThreadpoolWork(&FeedProducer::OnAttachWork, this, nullptr);
  return work_ ? S_OK : LastFailure();
}

void FeedProducer::StreamStarted(const livesource::VideoFormat& format) {
  EndRun(true, format);
  format_ = format;
  lastAttempt_ = GetTickCount64();
  TryAttach();
}

void FeedProducer::StreamStopped() {
  EndRun(false, {});
}

void FeedProducer::EndRun(bool running, const livesource::VideoFormat& format) {
  Attachment dropped;
  AcquireSRWLockExclusive(&lock_);
  running_ = running;
  wanted_ = format;
  ++run_;
  std::swap(dropped, ready_);
  ReleaseSRWLockExclusive(&lock_);
  Close(&dropped);
  Close(&current_);
  hasFrame_ = false;
}

void FeedProducer::TryAttach() {
  AcquireSRWLockExclusive(&lock_);
  const bool submit = running_ && !attaching_ && !ready_.header;
  if (submit) attaching_ = true;
  ReleaseSRWLockExclusive(&lock_);
  if (submit) SubmitThreadpoolWork(work_);
}

void CALLBACK FeedProducer::OnAttachWork(PTP_CALLBACK_INSTANCE, void* self, PTP_WORK) {
  static_cast<FeedProducer*>(self)->AttachForTheRun();
}

void FeedProducer::AttachForTheRun() {
  for (;;) {
    AcquireSRWLockExclusive(&lock_);
    if (!running_) {
      attaching_ = false;
      ReleaseSRWLockExclusive(&lock_);
      return;
    }
    const ULONGLONG run = run_;
    const livesource::VideoFormat format = wanted_;
    ReleaseSRWLockExclusive(&lock_);

    Attachment made;
    const HRESULT hr = Attach(format, &made);
    AcquireSRWLockExclusive(&lock_);
    const bool current = run == run_;
    if (current) {
      if (SUCCEEDED(hr)) std::swap(ready_, made);
      attaching_ = false;
    }
    ReleaseSRWLockExclusive(&lock_);
    Close(&made);
    // A run that began meanwhile wants an attach of its own format.
    if (current) return;
  }
}

void FeedProducer::TakeReadyAttachment() {
  if (current_.header && !HostStillThere()) Close(&current_);
  if (current_.header) return;
  AcquireSRWLockExclusive(&lock_);
  std::swap(current_, ready_);
  ReleaseSRWLockExclusive(&lock_);
  held_ = kFirstReaderBuffer;
  hasFrame_ = false;
  if (!current_.header && GetTickCount64() - lastAttempt_ >= kRetryMs) {
    lastAttempt_ = GetTickCount64();
    TryAttach();
  }
}

HANDLE FeedProducer::ArrivalEvent() {
  if (current_.header) return current_.arrived;
  // The attachment ready to be taken: its host sets the event for the frame
  // it writes on attaching. Closed only by this side, under the stream's
  // lock, as the calls into the producer are.
  AcquireSRWLockShared(&lock_);
  const HANDLE arrived = ready_.arrived;
  ReleaseSRWLockShared(&lock_);
  return arrived;
}

bool FeedProducer::HasNewFrame(LONGLONG* madeAt) {
  TakeReadyAttachment();
  if (!current_.header) return false;
  LONG index = 0;
  if (!PeekBuffer(&current_.header->exchange, &index)) return false;
  // A bad index is found out when the frame is taken.
  *madeAt = index < kBufferCount
                ? InterlockedCompareExchange64(&current_.header->published[index], 0, 0)
                : 0;
  return true;
}

HRESULT FeedProducer::FillFrame(ULONGLONG, const livesource::FramePlanes& planes,
                                const livesource::VideoFormat& format) {
  filledNew_ = false;
  TakeReadyAttachment();
  // The section holds frames of the run's format only.
  if (current_.header && format == format_) {
    bool fresh = false;
    const LONG taken = TakeBuffer(&current_.header->exchange, held_, &fresh);
    if (taken >= kBufferCount) {
      // No host of ours writes that: stop trusting this one.
      Close(&current_);
    } else {
      held_ = taken;
      hasFrame_ = hasFrame_ || fresh;
      filledNew_ = fresh;
      if (hasFrame_) {
        // The layout as this side made it: the host could rewrite the header.
        const BYTE* buffer = reinterpret_cast<const BYTE*>(current_.header) + kSectionAlignment +
                             static_cast<size_t>(held_) * current_.bufferStride;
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

DWORD FeedProducer::OfferFormats(livesource::VideoFormat* formats, DWORD capacity) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  FeedOffer offer = {};
  const bool offered = SUCCEEDED(Connect(&pipe, &offer));
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  livesource::VideoFormat made[kMaxFeedFormats];
  const DWORD count = OfferedFeedFormats(offered ? &offer : nullptr, made);
  if (count > capacity) return 0;
  for (DWORD i = 0; i < count; ++i) formats[i] = made[i];
  return count;
}

HRESULT FeedProducer::Connect(HANDLE* pipe, FeedOffer* offer) const {
  wchar_t pipeName[kPipeNameLength];
  SlotPipeName(slot_, pipeName);
  for (int attempt = 0; attempt < 2; ++attempt) {
    *pipe = CreateFileW(pipeName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                        kSourcePipeFlags, nullptr);
    if (*pipe != INVALID_HANDLE_VALUE) return ReadOffer(*pipe, offer);
    if (GetLastError() != ERROR_PIPE_BUSY || attempt > 0) break;
    WaitNamedPipeW(pipeName, kInstanceWithinMs);
  }
  return LastFailure();
}

HRESULT FeedProducer::ReadOffer(HANDLE pipe, FeedOffer* offer) {
  OVERLAPPED read = {};
  read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!read.hEvent) return LastFailure();
  DWORD count = 0;
  HRESULT hr = S_OK;
  if (!ReadFile(pipe, offer, sizeof *offer, nullptr, &read) && GetLastError() != ERROR_IO_PENDING) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  } else {
    // The read is waited for here, on the thread that issued it.
    if (WaitForSingleObject(read.hEvent, kOfferWithinMs) != WAIT_OBJECT_0) CancelIoEx(pipe, &read);
    if (!GetOverlappedResult(pipe, &read, &count, TRUE)) {
      hr = HRESULT_FROM_WIN32(GetLastError());
    } else if (count != sizeof *offer) {
      hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
  }
  CloseHandle(read.hEvent);
  return hr;
}

HRESULT FeedProducer::Attach(const livesource::VideoFormat& format, Attachment* made) {
  // The offer is read so that nothing is left in the pipe, whose end or
  // any later message says the host has gone; a host of another release is
  // refused by its own side, which says so to whoever watches it.
  FeedOffer offer = {};
  HRESULT hr = Connect(&made->pipe, &offer);
  if (FAILED(hr)) return hr;

  OwnerSid owner = {};
  hr = ReadOwner(made->pipe, &owner);
  if (FAILED(hr)) return hr;
  const HostOwnerDecision decision = DecideHostOwner(pinned_ ? owner_.Sid() : nullptr, owner.Sid());
  if (decision == HostOwnerDecision::Refuse) return E_ACCESSDENIED;
  ChannelSecurity security;
  hr = security.ForSection(owner.Sid());
  if (FAILED(hr)) return hr;
  AttachRequest request = {kChannelMagic,
                           kChannelVersion,
                           FourccOf(format),
                           format.width,
                           format.height,
                           format.fps,
                           {}};
  hr = CreateSection(security, slot_, &request, made);
  if (SUCCEEDED(hr)) hr = CreateArrivalEvent(owner.Sid(), request.section, made);
  // The pipe's buffer holds one request and is empty now.
  if (SUCCEEDED(hr)) hr = WriteMessageAtOnce(made->pipe, &request, sizeof request);
  if (SUCCEEDED(hr) && decision == HostOwnerDecision::Pin) {
    pinned_ = CopySid(sizeof owner_.bytes, owner_.bytes, owner.Sid()) != FALSE;
    if (!pinned_) hr = LastFailure();
  }
  return hr;
}

HRESULT FeedProducer::CreateSection(ChannelSecurity& security, DWORD slot, AttachRequest* request,
                                    Attachment* made) {
  const UINT32 frameBytes = ChannelFrameBytes(request->fourcc, request->width, request->height);
  const HRESULT hr = CreateNamedSection(security.Attributes(), slot, SectionBytes(frameBytes),
                                        &NewSectionName, request->section, &made->section);
  if (FAILED(hr)) return hr;
  made->header =
      static_cast<SectionHeader*>(MapViewOfFile(made->section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!made->header) return LastFailure();
  // A new section is all zeros: the stamps and the rest start so.
  SectionHeader& header = *made->header;
  header.magic = kChannelMagic;
  header.version = kChannelVersion;
  header.fourcc = request->fourcc;
  header.width = request->width;
  header.height = request->height;
  header.frameBytes = frameBytes;
  header.headerBytes = kSectionAlignment;
  header.bufferStride = AlignedToSection(frameBytes);
  header.exchange = kFirstExchangeWord;
  made->bufferStride = AlignedToSection(frameBytes);
  TouchBuffers(reinterpret_cast<BYTE*>(made->header) + kSectionAlignment, made->bufferStride,
               frameBytes);
  return S_OK;
}

HRESULT FeedProducer::CreateArrivalEvent(PSID owner, const wchar_t* section, Attachment* made) {
  wchar_t name[kSectionNameLength];
  if (!ArrivalEventName(section, name)) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  ChannelSecurity security;
  const HRESULT hr = security.ForArrivalEvent(owner);
  if (FAILED(hr)) return hr;
  // Auto-reset: each wait the stream arms takes one setting.
  made->arrived = CreateEventW(security.Attributes(), FALSE, FALSE, name);
  if (!made->arrived) return LastFailure();
  // One made first under the section's fresh name is not ours to trust:
  // this attach fails, and the next takes new bits.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  return S_OK;
}

void FeedProducer::Close(Attachment* attachment) {
  if (attachment->header) UnmapViewOfFile(attachment->header);
  if (attachment->section) CloseHandle(attachment->section);
  if (attachment->pipe != INVALID_HANDLE_VALUE) CloseHandle(attachment->pipe);
  if (attachment->arrived) CloseHandle(attachment->arrived);
  *attachment = Attachment{};
}

// After its offer, which the attach read, the host sends nothing: an end,
// or anything it sent, means it is no host to take frames from.
// PeekNamedPipe neither waits nor leaves I/O behind.
bool FeedProducer::HostStillThere() const {
  DWORD available = 0;
  return PeekNamedPipe(current_.pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0;
}

}  // namespace feed
