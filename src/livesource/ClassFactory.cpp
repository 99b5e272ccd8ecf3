/*
 * Hands out the live source's COM objects for one CLSID. Create makes a factory that remembers the
 * server and the class id; CreateInstance then builds a source or an activation object, according
 * to the interface asked for, and passes both on to it. In each case the maker drops its own first
 * reference once QueryInterface has given the caller one.
 */
#include "ClassFactory.h"

#include <new>

#include "LiveSource.h"
#include "SourceActivate.h"
#include "ServerLifetime.h"

namespace livesource {

HRESULT ClassFactory::Create(const SourceServer& server, REFCLSID clsid, REFIID iid,
                             void** object) {
  ClassFactory* factory = new (std::nothrow) ClassFactory(server, clsid);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  // If the query failed, this was the last reference and the factory is destroyed here.
  factory->Release();
  return hr;
}

// The server is kept by reference and must outlive the factory; the CLSID is copied.
ClassFactory::ClassFactory(const SourceServer& server, REFCLSID clsid)
    : server_(server), clsid_(clsid) {
  ObjectCreated();
}
ClassFactory::~ClassFactory() {
  ObjectDestroyed();
}

HRESULT ClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG ClassFactory::Release() {
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The platform may ask for the source itself rather than its activation
  // object.
  if (iid == IID_IMFMediaSource || iid == IID_IMFMediaSourceEx) {
    LiveSource* source = nullptr;
    // With no attributes to copy, the source starts with an empty set.
    const HRESULT hr = LiveSource::Create(server_, clsid_, nullptr, &source);
    if (FAILED(hr)) return hr;
    const HRESULT queried = source->QueryInterface(iid, object);
    source->Release();
    return queried;
  }
  SourceActivate* activate = nullptr;
  const HRESULT hr = SourceActivate::Create(server_, clsid_, &activate);
  if (FAILED(hr)) return hr;
  const HRESULT queried = activate->QueryInterface(iid, object);
  activate->Release();
  return queried;
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  ServerLocked(lock != FALSE);
  return S_OK;
}

}  // namespace livesource
