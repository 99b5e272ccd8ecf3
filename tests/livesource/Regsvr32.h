#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

// Runs the system's regsvr32 silently on a DLL; its exit status, or the
// error that stopped it.
DWORD Regsvr32(const std::wstring& dll, bool unregister);

// Registration is machine-wide: on Windows it needs an administrator.
bool MayRegister();

// A DLL registered with regsvr32 for as long as the object lives; the
// unregistering is checked too.
class Regsvr32Registration {
 public:
  explicit Regsvr32Registration(std::wstring dll) : dll_(std::move(dll)) {
    registered_ = Regsvr32(dll_, false) == 0;
  }
  Regsvr32Registration(const Regsvr32Registration&) = delete;
  Regsvr32Registration& operator=(const Regsvr32Registration&) = delete;
  ~Regsvr32Registration() {
    if (registered_) EXPECT_EQ(Regsvr32(dll_, true), 0u);
  }
  bool Registered() const { return registered_; }

 private:
  std::wstring dll_;
  bool registered_ = false;
};
