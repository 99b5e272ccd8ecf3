#include "feed/host/Consumer.h"

#include "feed/FrameExchange.h"
#include "feed/PipeMessage.h"
#include "feed/SectionName.h"
#include "feed/host/InputFormat.h"

namespace feed {

Consumer::Consumer(HANDLE pipe, DWORD slot)
    : pipe_(pipe), slot_(slot), readDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Consumer::~Consumer() {
  if (reading_) {
    // The read owns the OVERLAPPED until it has completed.
    CancelIoEx(pipe_, &overlapped_);
    DWORD count = 0;
    GetOverlappedResult(pipe_, &overlapped_, &count, TRUE);
  }
  if (header_) UnmapViewOfFile(header_);
  if (section_) CloseHandle(section_);
  if (arrived_) CloseHandle(arrived_);
  DisconnectNamedPipe(pipe_);
  CloseHandle(pipe_);
  if (readDone_) CloseHandle(readDone_);
}

HRESULT Consumer::SendOffer(const FeedOffer& offer) {
  return WriteMessageAtOnce(pipe_, &offer, sizeof offer);
}

HRESULT Consumer::BeginRead() {
  if (!readDone_) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = readDone_;
  ResetEvent(readDone_);
  if (!ReadFile(pipe_, &request_, sizeof request_, nullptr, &overlapped_) &&
      GetLastError() != ERROR_IO_PENDING) {
    // Completed with an error at once: no event will come for it.
    return HRESULT_FROM_WIN32(GetLastError());
  }
  reading_ = true;
  return S_OK;
}

Consumer::Outcome Consumer::FinishRead() {
  DWORD count = 0;
  const BOOL read = GetOverlappedResult(pipe_, &overlapped_, &count, FALSE);
  reading_ = false;
  // Anything but one whole request is no source of ours.
  if (!read || count != sizeof request_) return Outcome::Gone;
  Outcome outcome = Outcome::Waiting;
  if (!IsAttached()) {
    refusal_ = Attach();
    if (FAILED(refusal_)) return Outcome::Refused;
    outcome = Outcome::Attached;
  }
  if (FAILED(BeginRead())) return Outcome::Gone;
  return outcome;
}

HRESULT Consumer::Attach() {
  const AttachRequest& r = request_;
  if (r.magic != kChannelMagic || r.version != kChannelVersion ||
      (r.fourcc != kFourccNv12 && r.fourcc != kFourccYuy2) || r.width == 0 || r.height == 0 ||
      r.width > kMaxInputSide || r.height > kMaxInputSide || r.width % 2 || r.height % 2 ||
      r.fps < kMinFeedRate || r.fps > kMaxFeedRate || r.section[kSectionNameLength - 1] != L'\0') {
    return E_INVALIDARG;
  }
  // Only a name of the form this slot's sources make: anything else could
  // be an object of someone else's that this side would then write into.
  if (!IsSourceSectionName(slot_, r.section)) return E_INVALIDARG;
  wchar_t eventName[kSectionNameLength];
  if (!ArrivalEventName(r.section, eventName)) return E_INVALIDARG;
  section_ = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, r.section);
  if (!section_) return HRESULT_FROM_WIN32(GetLastError());
  void* view = MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (!view) return HRESULT_FROM_WIN32(GetLastError());
  MEMORY_BASIC_INFORMATION region = {};
  const UINT32 frameBytes = ChannelFrameBytes(r.fourcc, r.width, r.height);
  const SectionHeader* header = static_cast<const SectionHeader*>(view);
  if (VirtualQuery(view, &region, sizeof region) != sizeof region ||
      region.RegionSize < SectionBytes(frameBytes) || header->magic != kChannelMagic ||
      header->version != kChannelVersion || header->fourcc != r.fourcc ||
      header->width != r.width || header->height != r.height || header->frameBytes != frameBytes ||
      header->headerBytes != kSectionAlignment ||
      header->bufferStride != AlignedToSection(frameBytes)) {
    UnmapViewOfFile(view);
    return E_INVALIDARG;
  }
  // Only beside a section that is the source's own: the event is named
  // after it. Setting it is all this side may do, and all it needs.
  arrived_ = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
  if (!arrived_) {
    const HRESULT opened = HRESULT_FROM_WIN32(GetLastError());
    UnmapViewOfFile(view);
    return opened;
  }
  header_ = static_cast<SectionHeader*>(view);
  bufferStride_ = AlignedToSection(frameBytes);
  back_ = kFirstWriterBuffer;
  // Here, on the server's thread, rather than in the first frames; the
  // source made the pages, so this maps them only, a few milliseconds at
  // 3840x2160, once an attach, under the lock the distributor waits for.
  TouchBuffers(static_cast<BYTE*>(view) + kSectionAlignment, bufferStride_, frameBytes);
  return S_OK;
}

BYTE* Consumer::BackBuffer() const {
  return reinterpret_cast<BYTE*>(header_) + kSectionAlignment +
         static_cast<size_t>(back_) * bufferStride_;
}

void Consumer::Publish() {
  // The stamp goes before the hand-over, whose interlocked exchange orders it.
  InterlockedExchange64(&header_->published[back_], livesource::CounterTime());
  back_ = PublishBuffer(&header_->exchange, back_);
  // The source wrote the word badly: its own picture may tear, nothing more.
  if (back_ >= kBufferCount) back_ = kFirstWriterBuffer;
  SetEvent(arrived_);
}

}  // namespace feed
