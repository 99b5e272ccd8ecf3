/*
 * Builds a media source on demand and holds on to it, while passing attribute calls to a Media
 * Foundation store made along with the object. Create makes the store before handing the object
 * out, so the forwarding methods use attributes_ without a null check. ActivateObject gives that
 * store to each source it creates, so attributes have to be set before the activation that should
 * see them. lock_ guards source_ alone: the store does its own locking, and the reference count is
 * interlocked.
 */
#include "SourceActivate.h"

#include <new>

#include "LiveSource.h"
#include "ExclusiveLock.h"
#include "ServerLifetime.h"

namespace livesource {

HRESULT SourceActivate::Create(const SourceServer& server, REFCLSID clsid,
                               SourceActivate** activate) {
  SourceActivate* created = new (std::nothrow) SourceActivate(server, clsid);
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateAttributes(&created->attributes_, 1);
  if (FAILED(hr)) {
    // The new object starts with one reference, so this runs the destructor, which accepts a null
    // store and takes back the count made in the constructor.
    created->Release();
    return hr;
  }
  *activate = created;
  return S_OK;
}

SourceActivate::SourceActivate(const SourceServer& server, REFCLSID clsid)
    : server_(server), clsid_(clsid) {
  ObjectCreated();
}

// Lets go of the source without shutting it down, so a user still holding a reference keeps it.
// ObjectDestroyed comes last, so the server still counts as in use while the releases run.
SourceActivate::~SourceActivate() {
  if (source_) source_->Release();
  if (attributes_) attributes_->Release();
  ObjectDestroyed();
}

HRESULT SourceActivate::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // IMFActivate derives from IMFAttributes, and that from IUnknown, so one pointer serves all
  // three and the object keeps a single COM identity.
  if (iid == IID_IUnknown || iid == IID_IMFAttributes || iid == IID_IMFActivate) {
    *object = static_cast<IMFActivate*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG SourceActivate::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG SourceActivate::Release() {
  // The count is kept in a local because the object, and references_ with it, may be gone by the
  // return.
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

HRESULT SourceActivate::ActivateObject(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  LiveSource* spent = nullptr;
  HRESULT hr = S_OK;
  {
    // Held across the check, the creation and the query, so two threads activating at once share
    // one source instead of making two.
    ExclusiveLock hold(lock_);
    // One shut down by its user serves no one: a new one takes its place.
    if (source_ && source_->IsShutDown()) {
      spent = source_;
      source_ = nullptr;
    }
    if (!source_) hr = LiveSource::Create(server_, clsid_, attributes_, &source_);
    // The caller's reference comes from this query, apart from the one source_ keeps. An interface
    // the source lacks fails the call but leaves the source in place for the next.
    if (SUCCEEDED(hr)) hr = source_->QueryInterface(iid, object);
  }
  // Released after the lock is dropped: if this is the last reference the source's destructor
  // runs, and lock_ should not be held through that.
  if (spent) spent->Release();
  return hr;
}

// The frame server owns the source's life: it shuts the source down
// itself, and the activation object keeps its source whatever is asked.
HRESULT SourceActivate::ShutdownObject() {
  return E_NOTIMPL;
}

HRESULT SourceActivate::DetachObject() {
  return E_NOTIMPL;
}

HRESULT SourceActivate::GetItem(REFGUID key, PROPVARIANT* value) {
  return attributes_->GetItem(key, value);
}
HRESULT SourceActivate::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  return attributes_->GetItemType(key, type);
}
HRESULT SourceActivate::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
  return attributes_->CompareItem(key, value, result);
}
HRESULT SourceActivate::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match,
                                BOOL* result) {
  return attributes_->Compare(theirs, match, result);
}
HRESULT SourceActivate::GetUINT32(REFGUID key, UINT32* value) {
  return attributes_->GetUINT32(key, value);
}
HRESULT SourceActivate::GetUINT64(REFGUID key, UINT64* value) {
  return attributes_->GetUINT64(key, value);
}
HRESULT SourceActivate::GetDouble(REFGUID key, double* value) {
  return attributes_->GetDouble(key, value);
}
HRESULT SourceActivate::GetGUID(REFGUID key, GUID* value) {
  return attributes_->GetGUID(key, value);
}
HRESULT SourceActivate::GetStringLength(REFGUID key, UINT32* length) {
  return attributes_->GetStringLength(key, length);
}
HRESULT SourceActivate::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
  return attributes_->GetString(key, value, size, length);
}
HRESULT SourceActivate::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  return attributes_->GetAllocatedString(key, value, length);
}
HRESULT SourceActivate::GetBlobSize(REFGUID key, UINT32* size) {
  return attributes_->GetBlobSize(key, size);
}
HRESULT SourceActivate::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) {
  return attributes_->GetBlob(key, buffer, size, written);
}
HRESULT SourceActivate::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  return attributes_->GetAllocatedBlob(key, buffer, size);
}
HRESULT SourceActivate::GetUnknown(REFGUID key, REFIID iid, LPVOID* object) {
  return attributes_->GetUnknown(key, iid, object);
}
HRESULT SourceActivate::SetItem(REFGUID key, REFPROPVARIANT value) {
  return attributes_->SetItem(key, value);
}
HRESULT SourceActivate::DeleteItem(REFGUID key) {
  return attributes_->DeleteItem(key);
}
HRESULT SourceActivate::DeleteAllItems() {
  return attributes_->DeleteAllItems();
}
HRESULT SourceActivate::SetUINT32(REFGUID key, UINT32 value) {
  return attributes_->SetUINT32(key, value);
}
HRESULT SourceActivate::SetUINT64(REFGUID key, UINT64 value) {
  return attributes_->SetUINT64(key, value);
}
HRESULT SourceActivate::SetDouble(REFGUID key, double value) {
  return attributes_->SetDouble(key, value);
}
HRESULT SourceActivate::SetGUID(REFGUID key, REFGUID value) {
  return attributes_->SetGUID(key, value);
}
HRESULT SourceActivate::SetString(REFGUID key, LPCWSTR value) {
  return attributes_->SetString(key, value);
}
HRESULT SourceActivate::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  return attributes_->SetBlob(key, buffer, size);
}
HRESULT SourceActivate::SetUnknown(REFGUID key, IUnknown* value) {
  return attributes_->SetUnknown(key, value);
}
// This is the store's own lock, not lock_: until UnlockStore, attribute calls from other threads
// wait.
HRESULT SourceActivate::LockStore() {
  return attributes_->LockStore();
}
HRESULT SourceActivate::UnlockStore() {
  return attributes_->UnlockStore();
}
HRESULT SourceActivate::GetCount(UINT32* count) {
  return attributes_->GetCount(count);
}
HRESULT SourceActivate::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  return attributes_->GetItemByIndex(index, key, value);
}
HRESULT SourceActivate::CopyAllItems(IMFAttributes* destination) {
  return attributes_->CopyAllItems(destination);
}

}  // namespace livesource
