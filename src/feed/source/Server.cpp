// The feed source's COM entry points: eight classes, one a slot, served by
// the live-source library.
#include <windows.h>
#include <objbase.h>

#include <new>

#include "SourceServer.h"
#include "feed/FeedSlots.h"
#include "feed/source/FeedFormats.h"
#include "feed/source/FeedProducer.h"

namespace {

// The class factory was asked for this CLSID: the source feeds from its slot.
HRESULT CreateProducer(REFCLSID clsid, livesource::FrameProducer** producer) {
  const int slot = feed::SlotOfClsid(clsid);
  if (slot < 0) return CLASS_E_CLASSNOTAVAILABLE;
  feed::FeedProducer* created = new (std::nothrow) feed::FeedProducer(static_cast<DWORD>(slot));
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = created->Initialize();
  if (FAILED(hr)) {
    delete created;
    return hr;
  }
  *producer = created;
  return S_OK;
}

const livesource::SourceServer kServer = {
    feed::kSlotClsids, feed::kSlotCount, feed::kStandardFeedFormats, feed::kStandardFeedFormatCount,
    &CreateProducer,
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return livesource::GetClassObject(kServer, clsid, iid, object);
}

STDAPI DllCanUnloadNow() {
  return livesource::CanUnloadNow();
}

// regsvr32 registers all eight slots; regsvr32 /u removes all eight.
STDAPI DllRegisterServer() {
  return livesource::RegisterClasses(kServer);
}

STDAPI DllUnregisterServer() {
  return livesource::UnregisterClasses(kServer);
}
