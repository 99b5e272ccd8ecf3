#include "feed/host/FrameMailbox.h"

#include "feed/FrameExchange.h"

namespace feed {

FrameMailbox::~FrameMailbox() {
  if (memory_) VirtualFree(memory_, 0, MEM_RELEASE);
  if (newFrame_) CloseHandle(newFrame_);
}

HRESULT FrameMailbox::Allocate(UINT32 frameBytes) {
  newFrame_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!newFrame_) return HRESULT_FROM_WIN32(GetLastError());
  memory_ = static_cast<BYTE*>(VirtualAlloc(nullptr, static_cast<size_t>(frameBytes) * kBufferCount,
                                            MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!memory_) return E_OUTOFMEMORY;
  frameBytes_ = frameBytes;
  exchange_ = kFirstExchangeWord;
  writer_ = kFirstWriterBuffer;
  reader_ = kFirstReaderBuffer;
  return S_OK;
}

void FrameMailbox::Publish() {
  writer_ = PublishBuffer(&exchange_, writer_);
  SetEvent(newFrame_);
}

const BYTE* FrameMailbox::Take(bool* fresh) {
  reader_ = TakeBuffer(&exchange_, reader_, fresh);
  if (*fresh) taken_ = true;
  return taken_ ? Buffer(reader_) : nullptr;
}

}  // namespace feed
