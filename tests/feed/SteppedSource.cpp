#include "SteppedSource.h"

#include <string>

#include "feed/FeedSlots.h"
#include "feed/FrameExchange.h"
#include "feed/SectionName.h"

// Members still at their initial values are skipped, so this works after any step failed. The pipe
// is tested differently because CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
SteppedSource::~SteppedSource() {
  if (header_) UnmapViewOfFile(header_);
  if (section_) CloseHandle(section_);
  if (arrived_) CloseHandle(arrived_);
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
}

::testing::AssertionResult SteppedSource::Connect(DWORD slot) {
  slot_ = slot;
  wchar_t name[feed::kPipeNameLength];
  feed::SlotPipeName(slot, name);
  pipe_ = CreateFileW(name, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) {
    return ::testing::AssertionFailure() << "cannot connect: " << GetLastError();
  }
  return ::testing::AssertionSuccess();
}

// Polls about once a millisecond and queries at least once, even with a timeout of 0; a failed
// query counts as not yet.
bool SteppedSource::InstancesWithin(DWORD count, DWORD timeoutMs) const {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DWORD instances = 0;
    if (GetNamedPipeHandleStateW(pipe_, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
        instances >= count) {
      return true;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
}

bool SteppedSource::ClosedWithin(DWORD timeoutMs) const {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
}

::testing::AssertionResult SteppedSource::Request(UINT32 width, UINT32 height, UINT32 fps,
                                                  const Spoiling& spoil, const wchar_t* section) {
  // The host's first word, as every source reads it.
  feed::FeedOffer offer = {};
  DWORD read = 0;
  if (!ReadFile(pipe_, &offer, sizeof offer, &read, nullptr) || read != sizeof offer) {
    return ::testing::AssertionFailure() << "no offer: " << GetLastError();
  }
  feed::AttachRequest request = {
      feed::kChannelMagic, feed::kChannelVersion, feed::kFourccNv12, width, height, fps, {}};
  wchar_t made[feed::kSectionNameLength] = {};
  if (!section) {
    const HRESULT named = feed::NewSectionName(slot_, made);
    if (FAILED(named)) return ::testing::AssertionFailure() << "no name: " << named;
  }
  const std::wstring name = section ? section : made;
  name.copy(request.section, feed::kSectionNameLength - 1);
  if (spoil.request) spoil.request(request);
  const UINT32 frameBytes = feed::ChannelFrameBytes(request.fourcc, request.width, request.height);
  const ULONGLONG bytes = feed::SectionBytes(frameBytes) - spoil.fewerBytes;
  section_ =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name.c_str());
  if (!section_) return ::testing::AssertionFailure() << "no section: " << GetLastError();
  arrived_ = CreateEventW(nullptr, FALSE, FALSE, (name + L"-frame").c_str());
  if (!arrived_) return ::testing::AssertionFailure() << "no frame event: " << GetLastError();
  header_ = static_cast<feed::SectionHeader*>(MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, 0));
  if (!header_) return ::testing::AssertionFailure() << "cannot map: " << GetLastError();
  header_->magic = feed::kChannelMagic;
  header_->version = feed::kChannelVersion;
  header_->fourcc = request.fourcc;
  header_->width = request.width;
  header_->height = request.height;
  header_->frameBytes = frameBytes;
  header_->headerBytes = feed::kSectionAlignment;
  header_->bufferStride = feed::AlignedToSection(frameBytes);
  header_->exchange = feed::kFirstExchangeWord;
  if (spoil.header) spoil.header(*header_);
  DWORD written = 0;
  if (!WriteFile(pipe_, &request, sizeof request, &written, nullptr) || written != sizeof request) {
    return ::testing::AssertionFailure() << "request not written: " << GetLastError();
  }
  return ::testing::AssertionSuccess();
}
