#pragma once
#include <windows.h>

#include "feed/FeedInput.h"

namespace feed {

// The shared input's section and event (FeedInput.h), made by the feed host
// under a name nobody can guess, and mapped for as long as this object
// lives. The user owns both and may do anything with them; nobody else may
// open them, not even the frame server's accounts, which have no business
// with an app's input; and a medium label keeps processes below medium
// integrity from reading or writing them.
// Writes a name for the input's section: NewInputName's, or a test's.
using InputNamer = HRESULT (*)(wchar_t (&name)[kInputNameLength]);

// The prefix, this process's id, and 128 random bits.
HRESULT NewInputName(wchar_t (&name)[kInputNameLength]);

class InputSection {
 public:
  InputSection() = default;
  InputSection(const InputSection&) = delete;
  InputSection& operator=(const InputSection&) = delete;
  ~InputSection();

  // A section or event of that name that exists already is refused, as an
  // object someone else made would be.
  HRESULT Create(UINT32 frameBytes, InputNamer namer = &NewInputName);

  const wchar_t* Name() const { return name_; }
  // Set by the app after each frame it publishes.
  HANDLE NewFrame() const { return newFrame_; }
  BYTE* Buffer(LONG index) const { return view_ + kInputHeaderBytes + index * Stride(); }
  size_t Stride() const { return InputBufferStride(frameBytes_); }
  volatile LONG* Exchange() const { return &reinterpret_cast<InputHeader*>(view_)->exchange; }

 private:
  wchar_t name_[kInputNameLength] = {};
  UINT32 frameBytes_ = 0;
  HANDLE section_ = nullptr;
  BYTE* view_ = nullptr;
  HANDLE newFrame_ = nullptr;
};

}  // namespace feed
