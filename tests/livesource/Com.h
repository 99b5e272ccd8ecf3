#pragma once
// One reference to a COM interface, released when the holder goes.
#include <windows.h>

template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  T** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
  }
  // Gives up the reference and returns the count Release left.
  ULONG ReleaseAndCount() {
    const ULONG left = pointer_->Release();
    pointer_ = nullptr;
    return left;
  }

 private:
  T* pointer_ = nullptr;
};
