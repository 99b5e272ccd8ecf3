#pragma once
#include <windows.h>
#include <unknwn.h>

#include "SourceServer.h"

namespace livesource {

// Makes, for the one class it was asked for, the activation object, or the
// source itself when asked for IMFMediaSource or IMFMediaSourceEx.
class ClassFactory final : public IClassFactory {
 public:
  static HRESULT Create(const SourceServer& server, REFCLSID clsid, REFIID iid, void** object);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ClassFactory(const SourceServer& server, REFCLSID clsid);
  ~ClassFactory();

  LONG references_ = 1;
  const SourceServer& server_;
  const CLSID clsid_;
};

}  // namespace livesource
