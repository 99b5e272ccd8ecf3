/*
 * Implements a live Media Foundation source with a single stream. Create and Initialize obtain the
 * producer, settle the list of formats and build the descriptors; Start matches the consumer's
 * choice against that list, makes the stream object if there is none yet, announces it and sets it
 * running. State changes happen under one lock, and CheckTransition decides which are allowed.
 * Events go through a queue that is created once and lives as long as the source, so consumers can
 * wait on it without holding the lock. Shutdown is final: nearly every later call answers
 * MF_E_SHUTDOWN.
 */
#include "LiveSource.h"

#include <new>

#include "LiveStream.h"
#include "ExclusiveLock.h"
#include "ServerLifetime.h"

namespace livesource {
namespace {

constexpr DWORD kStreamId = 0;
constexpr DWORD kMaxFormats = LiveSource::kMaxFormats;

HRESULT CreateStreamAttributes(IMFAttributes** attributes) {
  IMFAttributes* created = nullptr;
  HRESULT hr = MFCreateAttributes(&created, 4);
  if (FAILED(hr)) return hr;
  hr = created->SetGUID(kStreamCategory, kPinNameVideoCapture);
  // The same id goes into the stream descriptor, and StartLocked and GetStreamAttributes compare
  // against it.
  if (SUCCEEDED(hr)) hr = created->SetUINT32(kStreamIdAttribute, kStreamId);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(kFrameServerShared, 1);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(kFrameSourceTypes, kFrameSourceTypeColor);
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *attributes = created;
  return S_OK;
}

// The stream descriptor offers every format, the first current, and
// carries the stream attributes too.
HRESULT CreateStreamDescriptor(const VideoFormat* formats, DWORD count, IMFAttributes* attributes,
                               IMFStreamDescriptor** descriptor) {
  IMFMediaType* types[kMaxFormats] = {};
  HRESULT hr = S_OK;
  // Stops at the first failure and leaves the remaining entries null, which the release loop below
  // skips. The count must not exceed kMaxFormats; Initialize checks that.
  for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) hr = CreateMediaType(formats[i], &types[i]);
  IMFStreamDescriptor* created = nullptr;
  if (SUCCEEDED(hr)) hr = MFCreateStreamDescriptor(kStreamId, count, types, &created);
  IMFMediaTypeHandler* handler = nullptr;
  if (SUCCEEDED(hr)) hr = created->GetMediaTypeHandler(&handler);
  if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(types[0]);
  if (handler) handler->Release();
  // The descriptor gets its own copy of the items, so later changes to the stream's attribute
  // store do not show in it.
  if (SUCCEEDED(hr)) hr = attributes->CopyAllItems(created);
  for (IMFMediaType* type : types) {
    if (type) type->Release();
  }
  if (FAILED(hr)) {
    if (created) created->Release();
    return hr;
  }
  *descriptor = created;
  return S_OK;
}

}  // namespace

HRESULT LiveSource::Create(const SourceServer& server, REFCLSID clsid, IMFAttributes* attributes,
                           LiveSource** source) {
  LiveSource* created = new (std::nothrow) LiveSource(server);
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = created->Initialize(clsid, attributes);
  if (FAILED(hr)) {
    // Dropping the only reference runs the destructor, which copes with a source that Initialize
    // left half built.
    created->Release();
    return hr;
  }
  *source = created;
  return S_OK;
}

LiveSource::LiveSource(const SourceServer& server) : server_(server) {
  // Counted before Initialize can fail, so the destructor's ObjectDestroyed always has its match.
  ObjectCreated();
}

LiveSource::~LiveSource() {
  // Each pointer is tested because Initialize may have stopped before setting it. The producer
  // goes after the stream's reference, since the stream draws through it.
  if (stream_) stream_->Release();
  if (events_) {
    events_->Shutdown();
    events_->Release();
  }
  if (descriptor_) descriptor_->Release();
  if (streamAttributes_) streamAttributes_->Release();
  if (sourceAttributes_) sourceAttributes_->Release();
  delete producer_;
  ObjectDestroyed();
}

HRESULT LiveSource::Initialize(REFCLSID clsid, IMFAttributes* attributes) {
  // Held in a local first, so that the destructor never deletes a pointer left by a failed call.
  FrameProducer* producer = nullptr;
  HRESULT hr = server_.createProducer(clsid, &producer);
  if (FAILED(hr)) return hr;
  producer_ = producer;
  // The producer's own list wins; 0 falls back to the server's. Either way formatCount_ ends
  // between 1 and kMaxFormats, which formats_[0] as the default and the fixed array of media types
  // both rely on.
  formatCount_ = producer_->OfferFormats(formats_, kMaxFormats);
  if (formatCount_ == 0) {
    if (server_.formatCount == 0 || server_.formatCount > kMaxFormats) return E_UNEXPECTED;
    formatCount_ = server_.formatCount;
    for (DWORD i = 0; i < formatCount_; ++i) formats_[i] = server_.formats[i];
  } else if (formatCount_ > kMaxFormats) {
    return E_UNEXPECTED;
  }
  hr = MFCreateEventQueue(&events_);
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(&sourceAttributes_, 0);
  // Copied rather than shared: the caller's store stays independent of the one GetSourceAttributes
  // hands out.
  if (SUCCEEDED(hr) && attributes) hr = attributes->CopyAllItems(sourceAttributes_);
  if (SUCCEEDED(hr)) hr = CreateStreamAttributes(&streamAttributes_);
  IMFStreamDescriptor* stream = nullptr;
  if (SUCCEEDED(hr))
    hr = CreateStreamDescriptor(formats_, formatCount_, streamAttributes_, &stream);
  if (SUCCEEDED(hr)) hr = MFCreatePresentationDescriptor(1, &stream, &descriptor_);
  if (stream) stream->Release();
  // Selected by default, so a consumer that passes an unchanged clone of this descriptor to Start
  // gets the stream.
  if (SUCCEEDED(hr)) hr = descriptor_->SelectStream(0);
  return hr;
}

HRESULT LiveSource::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // IUnknown is reachable through three bases. COM identity needs the same pointer for it every
  // time, so it is answered through IMFMediaSourceEx only.
  if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaSource ||
      iid == IID_IMFMediaSourceEx) {
    *object = static_cast<IMFMediaSourceEx*>(this);
  } else if (iid == kIidKsControl) {
    *object = static_cast<IKsControl*>(this);
  } else if (iid == IID_IMFGetService) {
    *object = static_cast<IMFGetService*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG LiveSource::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG LiveSource::Release() {
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

// The one place that says which state changes are allowed. The source
// cannot pause: it has no MFMEDIASOURCE_CAN_PAUSE.
HRESULT LiveSource::CheckTransition(State to) const {
  // Nothing leaves Shutdown, so a second Shutdown fails here too. Starting while started is
  // allowed; that is how a consumer changes format or selection.
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  switch (to) {
    case State::Stopped:
    case State::Started:
    case State::Shutdown:
      return S_OK;
    case State::Paused:
      return MF_E_INVALID_STATE_TRANSITION;
  }
  return MF_E_INVALID_STATE_TRANSITION;
}

bool LiveSource::IsShutDown() {
  ExclusiveLock hold(lock_);
  return state_ == State::Shutdown;
}

HRESULT LiveSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  {
    // The lock covers only the state test. The queue pointer stays valid until the destructor, and
    // if Shutdown comes in between, the queue itself answers MF_E_SHUTDOWN.
    ExclusiveLock hold(lock_);
    if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  }
  // Not under the lock: this may wait for the next event.
  return events_->GetEvent(flags, event);
}

HRESULT LiveSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  {
    ExclusiveLock hold(lock_);
    if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  }
  return events_->BeginGetEvent(callback, state);
}

HRESULT LiveSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  {
    ExclusiveLock hold(lock_);
    if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  }
  return events_->EndGetEvent(result, event);
}

HRESULT LiveSource::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                               const PROPVARIANT* value) {
  {
    ExclusiveLock hold(lock_);
    if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  }
  return events_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT LiveSource::GetCharacteristics(DWORD* characteristics) {
  ExclusiveLock hold(lock_);
  // The state is tested before the argument: after Shutdown even a null pointer gets
  // MF_E_SHUTDOWN.
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  if (!characteristics) return E_POINTER;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

HRESULT LiveSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  if (!descriptor) return E_POINTER;
  // A clone carries its own selection, so selecting or deselecting in it leaves the source's
  // descriptor as it was.
  return descriptor_->Clone(descriptor);
}

HRESULT LiveSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                          const PROPVARIANT* startPosition) {
  // Declared before the lock, so it is destroyed after the lock is released: whatever its
  // destructor lets go of is let go outside the lock. Keep this order here and in Stop.
  SpentRequests spent;
  ExclusiveLock hold(lock_);
  const HRESULT hr = CheckTransition(State::Started);
  if (FAILED(hr)) return hr;
  if (!descriptor) return E_INVALIDARG;
  // A live source has one time line, in 100 ns units, and cannot seek.
  if (timeFormat && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
  // A VT_I8 position is accepted, but its value is not used; the run starts at the system time
  // read in StartLocked.
  if (startPosition && startPosition->vt != VT_EMPTY && startPosition->vt != VT_I8) {
    return MF_E_UNSUPPORTED_TIME_FORMAT;
  }
  return StartLocked(descriptor, spent);
}

// Runs under the lock taken by Start. The descriptor is checked in full first, so a wrong stream
// count, stream id or media type fails before a stream is made, an event is queued or the state
// changes.
HRESULT LiveSource::StartLocked(IMFPresentationDescriptor* descriptor, SpentRequests& spent) {
  DWORD count = 0;
  HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
  if (FAILED(hr)) return hr;
  if (count != 1) return E_INVALIDARG;
  BOOL selected = FALSE;
  IMFStreamDescriptor* chosen = nullptr;
  hr = descriptor->GetStreamDescriptorByIndex(0, &selected, &chosen);
  if (FAILED(hr)) return hr;
  DWORD id = 0;
  hr = chosen->GetStreamIdentifier(&id);
  if (SUCCEEDED(hr) && id != kStreamId) hr = MF_E_INVALIDSTREAMNUMBER;
  // Only a placeholder when the stream is not selected; otherwise FindFormat must find the
  // consumer's current media type among the offered formats.
  VideoFormat format = formats_[0];
  if (SUCCEEDED(hr) && selected) {
    IMFMediaTypeHandler* handler = nullptr;
    IMFMediaType* type = nullptr;
    hr = chosen->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(&type);
    if (SUCCEEDED(hr)) hr = FindFormat(type, formats_, formatCount_, &format);
    if (type) type->Release();
    if (handler) handler->Release();
  }
  chosen->Release();
  if (FAILED(hr)) return hr;

  // Made on the first start that selects it and kept through Stop and deselection until Shutdown,
  // so later runs use the same object. It is built from the source's own descriptor, not the one
  // the consumer passed in.
  if (selected && !stream_) {
    IMFStreamDescriptor* own = nullptr;
    BOOL ignored = FALSE;
    hr = descriptor_->GetStreamDescriptorByIndex(0, &ignored, &own);
    if (FAILED(hr)) return hr;
    hr = LiveStream::Create(this, own, &stream_);
    own->Release();
    if (FAILED(hr)) return hr;
  }
  if (selected) {
    // A stream not selected so far is announced as new, one still selected as updated. This is
    // queued before MESourceStarted and before the stream itself is started, so the consumer has
    // the stream object before the run begins.
    hr = events_->QueueEventParamUnk(stream_->IsSelectedLocked() ? MEUpdatedStream : MENewStream,
                                     GUID_NULL, S_OK, static_cast<IMFMediaStream*>(stream_));
    if (FAILED(hr)) return hr;
  }
  // Samples are stamped on the system clock from here.
  const LONGLONG now = MFGetSystemTime();
  PROPVARIANT time;
  PropVariantInit(&time);
  time.vt = VT_I8;
  time.hVal.QuadPart = now;
  state_ = State::Started;
  hr = events_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &time);
  if (FAILED(hr)) return hr;
  if (selected) return stream_->StartLocked(format, now, spent);
  // The source still counts as started, only without a running stream; a later Start can select it
  // again.
  if (stream_) stream_->DeselectLocked(spent);
  return S_OK;
}

HRESULT LiveSource::Stop() {
  SpentRequests spent;
  ExclusiveLock hold(lock_);
  HRESULT hr = CheckTransition(State::Stopped);
  if (FAILED(hr)) return hr;
  state_ = State::Stopped;
  hr = events_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
  // The stream is stopped even if queuing the source's event failed. The first failure is the one
  // returned.
  if (stream_ && stream_->IsSelectedLocked()) {
    const HRESULT stopped = stream_->StopLocked(spent);
    if (SUCCEEDED(hr)) hr = stopped;
  }
  return hr;
}

HRESULT LiveSource::Pause() {
  ExclusiveLock hold(lock_);
  // Never succeeds: the answer is MF_E_SHUTDOWN after Shutdown and MF_E_INVALID_STATE_TRANSITION
  // before.
  return CheckTransition(State::Paused);
}

HRESULT LiveSource::Shutdown() {
  SpentRequests spent;
  LiveStream* stream = nullptr;
  HRESULT hr = S_OK;
  {
    ExclusiveLock hold(lock_);
    hr = CheckTransition(State::Shutdown);
    if (FAILED(hr)) return hr;
    // Set before the lock is released, so calls that come in while the queues are being shut down
    // below are already turned away.
    state_ = State::Shutdown;
    if (stream_) stream_->ShutdownLocked(spent);
    stream = stream_;  // the source's reference, released below
    stream_ = nullptr;
  }
  // Not under the lock: a queue may call its waiting callbacks as it shuts
  // down, and they may call back.
  hr = events_->Shutdown();
  if (stream) {
    // Runs even if the source's queue failed to shut down. The slim lock is not recursive, so a
    // callback that calls back into the source would deadlock if this were done under it.
    const HRESULT finished = stream->FinishShutdown();
    if (SUCCEEDED(hr)) hr = finished;
    stream->Release();
  }
  return hr;
}

HRESULT LiveSource::GetSourceAttributes(IMFAttributes** attributes) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  if (!attributes) return E_POINTER;
  *attributes = sourceAttributes_;
  // The caller gets its own reference to the live store, not a copy, and sees later changes to it.
  sourceAttributes_->AddRef();
  return S_OK;
}

HRESULT LiveSource::GetStreamAttributes(DWORD streamId, IMFAttributes** attributes) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  if (!attributes) return E_POINTER;
  if (streamId != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  *attributes = streamAttributes_;
  streamAttributes_->AddRef();
  return S_OK;
}

HRESULT LiveSource::SetD3DManager(IUnknown*) {
  // Samples are in system memory whatever manager is offered.
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  return S_OK;
}

HRESULT LiveSource::KsProperty(PKSPROPERTY property, ULONG propertyLength, void*, ULONG, ULONG*) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  // Only the length of the leading set and id is checked, as no set is handled; the data buffer
  // and the returned length are left untouched.
  if (!property || propertyLength < sizeof(KSIDENTIFIER)) return E_INVALIDARG;
  // Comes out as 0x80070492, which tells the caller that the whole property set is unknown, not
  // just one property in it.
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT LiveSource::KsMethod(PKSMETHOD method, ULONG methodLength, void*, ULONG, ULONG*) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  if (!method || methodLength < sizeof(KSIDENTIFIER)) return E_INVALIDARG;
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT LiveSource::KsEvent(PKSEVENT event, ULONG eventLength, void*, ULONG, ULONG*) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  // A null event disables one enabled before; none ever is.
  if (!event) return S_OK;
  if (eventLength < sizeof(KSIDENTIFIER)) return E_INVALIDARG;
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT LiveSource::GetService(REFGUID, REFIID, void** object) {
  ExclusiveLock hold(lock_);
  if (state_ == State::Shutdown) return MF_E_SHUTDOWN;
  if (!object) return E_POINTER;
  *object = nullptr;
  // The out pointer has been cleared, so a caller that ignores the result does not use a stale
  // one.
  return MF_E_UNSUPPORTED_SERVICE;
}

}  // namespace livesource
