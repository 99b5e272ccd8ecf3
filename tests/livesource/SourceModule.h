/*
 * Loads a COM server's DLL by path and calls its two entry points directly, with no need of the
 * registry. Check Loaded first: both calls go through pointers that stay null when the DLL or the
 * export is not found.
 */
#pragma once
#include <windows.h>

#include <string>

// A source's DLL loaded by path, as COM would load it.
class SourceModule {
 public:
  explicit SourceModule(const std::wstring& path);
  ~SourceModule();
  SourceModule(const SourceModule&) = delete;
  SourceModule& operator=(const SourceModule&) = delete;

  bool Loaded() const { return module_ && getClassObject_ && canUnloadNow_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    return getClassObject_(clsid, iid, object);
  }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }

 private:
  using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
  HMODULE module_ = nullptr;
  GetClassObjectFunction getClassObject_ = nullptr;
  CanUnloadNowFunction canUnloadNow_ = nullptr;
};
