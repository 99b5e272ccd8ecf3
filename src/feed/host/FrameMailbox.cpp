/*
 * Passes frames from a writer to a reader without copying them: each side holds a buffer index and
 * trades it through a shared word. Allocate makes the buffers and event here, while Share borrows
 * them from a section, which is why the destructor frees only in the first case.
 */
#include "feed/host/FrameMailbox.h"

#include "feed/FrameExchange.h"

namespace feed {

FrameMailbox::~FrameMailbox() {
  if (!owned_) return;
  if (memory_) VirtualFree(memory_, 0, MEM_RELEASE);
  if (newFrame_) CloseHandle(newFrame_);
}

HRESULT FrameMailbox::Allocate(UINT32 frameBytes) {
  owned_ = true;
  newFrame_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!newFrame_) return HRESULT_FROM_WIN32(GetLastError());
  memory_ = static_cast<BYTE*>(VirtualAlloc(nullptr, static_cast<size_t>(frameBytes) * kBufferCount,
                                            MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!memory_) return E_OUTOFMEMORY;
  frameBytes_ = frameBytes;
  stride_ = frameBytes;
  ownExchange_ = kFirstExchangeWord;
  writer_ = kFirstWriterBuffer;
  reader_ = kFirstReaderBuffer;
  return S_OK;
}

void FrameMailbox::Share(const InputSection& section, UINT32 frameBytes) {
  memory_ = section.Buffer(0);
  stride_ = section.Stride();
  frameBytes_ = frameBytes;
  newFrame_ = section.NewFrame();
  exchange_ = section.Exchange();
  reader_ = kFirstReaderBuffer;
}

void FrameMailbox::Publish() {
  // The buffer is handed over before the event is set, so a woken reader finds it. Several
  // publishes may merge into one wake, as the event resets itself.
  writer_ = PublishBuffer(exchange_, writer_);
  SetEvent(newFrame_);
}

const BYTE* FrameMailbox::Take(bool* fresh) {
  const LONG held = reader_;
  const LONG taken = TakeBuffer(exchange_, held, fresh);
  if (taken >= kBufferCount) {
    // The app wrote the word badly: it gets the buffer we held back, which
    // we read on, so at worst its own picture tears.
    *fresh = false;
    return taken_ ? Buffer(held) : nullptr;
  }
  reader_ = taken;
  // Stays true from the first frame on; until then the reader's buffer holds no picture, so null
  // is returned.
  if (*fresh) taken_ = true;
  return taken_ ? Buffer(reader_) : nullptr;
}

}  // namespace feed
