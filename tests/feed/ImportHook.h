#pragma once
// A module's import of one function, pointed at another for as long as the
// object lives: the way for a test to act between two calls a DLL makes, in
// an order no timing could make certain.
#include <windows.h>

class ImportHook {
 public:
  // `dll` as the module's import table names it (compared without case).
  ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool Hooked() const { return slot_ != nullptr; }
  // What the import pointed at before.
  void* Original() const { return original_; }

 private:
  static bool Write(void** slot, void* value);

  void** slot_ = nullptr;
  void* original_ = nullptr;
};
