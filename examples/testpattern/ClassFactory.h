#pragma once
#include <windows.h>
#include <unknwn.h>

namespace testpattern {

// Makes the activation object; never the source itself, which the platform
// would not accept from a class factory.
class ClassFactory final : public IClassFactory {
 public:
  static HRESULT Create(REFIID iid, void** object);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ClassFactory();
  ~ClassFactory();

  LONG references_ = 1;
};

}  // namespace testpattern
