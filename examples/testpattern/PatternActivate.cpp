/*
 * Hands out a media source on demand while acting as an attribute store. The first activation
 * creates the source and caches it in source_, and later ones return the same object until
 * ShutdownObject or DetachObject empties that slot, after which the next activation builds a new
 * one. lock_ guards the slot alone. The attribute methods all forward to an inner Media Foundation
 * store, which Create sets up before anyone else can see the object.
 */
#include "PatternActivate.h"

#include <new>

#include "PatternSource.h"
#include "ServerLifetime.h"

namespace testpattern {

// Hands over the object only once its store exists, which is why the forwarding methods use
// attributes_ without a null check. On failure the out pointer is not written.
HRESULT PatternActivate::Create(PatternActivate** activate) {
  PatternActivate* created = new (std::nothrow) PatternActivate();
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateAttributes(&created->attributes_, 1);
  if (FAILED(hr)) {
    // Goes through the destructor, which accepts a null attributes_ and keeps the count of live
    // objects balanced.
    created->Release();
    return hr;
  }
  *activate = created;
  return S_OK;
}

PatternActivate::PatternActivate() {
  ObjectCreated();
}

PatternActivate::~PatternActivate() {
  if (source_) source_->Release();
  if (attributes_) attributes_->Release();
  ObjectDestroyed();
}

HRESULT PatternActivate::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // The three interfaces form a single inheritance chain, so one pointer serves them all and
  // IUnknown identity holds.
  if (iid == IID_IUnknown || iid == IID_IMFAttributes || iid == IID_IMFActivate) {
    *object = static_cast<IMFActivate*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG PatternActivate::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG PatternActivate::Release() {
  // The count is kept in a local because no member may be read after the delete.
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

// The slot keeps the reference from Create, and QueryInterface gives the caller a separate one. If
// the interface is refused, the source stays cached for the next call.
HRESULT PatternActivate::ActivateObject(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Held through creation and QueryInterface, so two callers at once cannot make two sources, and
  // a concurrent shutdown or detach cannot release the source in between.
  ExclusiveLock hold(lock_);
  if (!source_) {
    const HRESULT hr = PatternSource::Create(&source_);
    if (FAILED(hr)) return hr;
  }
  return source_->QueryInterface(iid, object);
}

// Empties the slot under the lock but shuts the source down after leaving it, so no call into the
// source runs with lock_ held. Of two concurrent calls only one gets the pointer; the other finds
// null and succeeds.
HRESULT PatternActivate::ShutdownObject() {
  PatternSource* source = nullptr;
  {
    ExclusiveLock hold(lock_);
    source = source_;
    source_ = nullptr;
  }
  if (!source) return S_OK;
  // Shut down already by its user is as good as shut down here.
  HRESULT hr = source->Shutdown();
  if (hr == MF_E_SHUTDOWN) hr = S_OK;
  // Drops just the slot's reference; a client that still holds the source keeps a valid, shut-down
  // object.
  source->Release();
  return hr;
}

// Forgets the source without shutting it down, so a client holding a reference can go on using it.
HRESULT PatternActivate::DetachObject() {
  PatternSource* source = nullptr;
  {
    ExclusiveLock hold(lock_);
    source = source_;
    source_ = nullptr;
  }
  if (source) source->Release();
  return S_OK;
}

// From here on each call goes straight to the inner store and returns its result unchanged. lock_
// is not taken, since source_ plays no part.
HRESULT PatternActivate::GetItem(REFGUID key, PROPVARIANT* value) {
  return attributes_->GetItem(key, value);
}
HRESULT PatternActivate::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  return attributes_->GetItemType(key, type);
}
HRESULT PatternActivate::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
  return attributes_->CompareItem(key, value, result);
}
HRESULT PatternActivate::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match,
                                 BOOL* result) {
  return attributes_->Compare(theirs, match, result);
}
HRESULT PatternActivate::GetUINT32(REFGUID key, UINT32* value) {
  return attributes_->GetUINT32(key, value);
}
HRESULT PatternActivate::GetUINT64(REFGUID key, UINT64* value) {
  return attributes_->GetUINT64(key, value);
}
HRESULT PatternActivate::GetDouble(REFGUID key, double* value) {
  return attributes_->GetDouble(key, value);
}
HRESULT PatternActivate::GetGUID(REFGUID key, GUID* value) {
  return attributes_->GetGUID(key, value);
}
HRESULT PatternActivate::GetStringLength(REFGUID key, UINT32* length) {
  return attributes_->GetStringLength(key, length);
}
HRESULT PatternActivate::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
  return attributes_->GetString(key, value, size, length);
}
HRESULT PatternActivate::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  return attributes_->GetAllocatedString(key, value, length);
}
HRESULT PatternActivate::GetBlobSize(REFGUID key, UINT32* size) {
  return attributes_->GetBlobSize(key, size);
}
HRESULT PatternActivate::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) {
  return attributes_->GetBlob(key, buffer, size, written);
}
HRESULT PatternActivate::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  return attributes_->GetAllocatedBlob(key, buffer, size);
}
HRESULT PatternActivate::GetUnknown(REFGUID key, REFIID iid, LPVOID* object) {
  return attributes_->GetUnknown(key, iid, object);
}
HRESULT PatternActivate::SetItem(REFGUID key, REFPROPVARIANT value) {
  return attributes_->SetItem(key, value);
}
HRESULT PatternActivate::DeleteItem(REFGUID key) {
  return attributes_->DeleteItem(key);
}
HRESULT PatternActivate::DeleteAllItems() {
  return attributes_->DeleteAllItems();
}
HRESULT PatternActivate::SetUINT32(REFGUID key, UINT32 value) {
  return attributes_->SetUINT32(key, value);
}
HRESULT PatternActivate::SetUINT64(REFGUID key, UINT64 value) {
  return attributes_->SetUINT64(key, value);
}
HRESULT PatternActivate::SetDouble(REFGUID key, double value) {
  return attributes_->SetDouble(key, value);
}
HRESULT PatternActivate::SetGUID(REFGUID key, REFGUID value) {
  return attributes_->SetGUID(key, value);
}
HRESULT PatternActivate::SetString(REFGUID key, LPCWSTR value) {
  return attributes_->SetString(key, value);
}
HRESULT PatternActivate::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  return attributes_->SetBlob(key, buffer, size);
}
HRESULT PatternActivate::SetUnknown(REFGUID key, IUnknown* value) {
  return attributes_->SetUnknown(key, value);
}
// Locks the inner store only; activation and shutdown use lock_ and are not held up by it.
HRESULT PatternActivate::LockStore() {
  return attributes_->LockStore();
}
HRESULT PatternActivate::UnlockStore() {
  return attributes_->UnlockStore();
}
HRESULT PatternActivate::GetCount(UINT32* count) {
  return attributes_->GetCount(count);
}
HRESULT PatternActivate::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  return attributes_->GetItemByIndex(index, key, value);
}
HRESULT PatternActivate::CopyAllItems(IMFAttributes* destination) {
  return attributes_->CopyAllItems(destination);
}

}  // namespace testpattern
