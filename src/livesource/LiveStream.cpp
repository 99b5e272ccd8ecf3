#include "LiveStream.h"

#include <new>

#include "FrameSample.h"
#include "LiveSource.h"
#include "ExclusiveLock.h"
#include "ServerLifetime.h"

namespace livesource {

SpentRequests::~SpentRequests() {
  while (first_) {
    PendingRequest* request = first_;
    first_ = request->next;
    if (request->token) request->token->Release();
    delete request;
  }
}

void SpentRequests::Add(PendingRequest* request) {
  request->next = first_;
  first_ = request;
}

HRESULT LiveStream::Create(LiveSource* source, IMFStreamDescriptor* descriptor,
                           LiveStream** stream) {
  LiveStream* created = new (std::nothrow) LiveStream(source, descriptor);
  if (!created) return E_OUTOFMEMORY;
  created->timer_ = CreateThreadpoolTimer(&LiveStream::OnTimer, created, nullptr);
  const HRESULT hr =
      created->timer_ ? MFCreateEventQueue(&created->events_) : HRESULT_FROM_WIN32(GetLastError());
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *stream = created;
  return S_OK;
}

LiveStream::LiveStream(LiveSource* source, IMFStreamDescriptor* descriptor)
    : source_(source), descriptor_(descriptor), format_(source->DefaultFormat()) {
  source_->AddRef();
  descriptor_->AddRef();
  ObjectCreated();
}

LiveStream::~LiveStream() {
  {
    // The last reference: nobody else can hold the lock for us.
    SpentRequests spent;
    DropRequestsLocked(spent);
  }
  if (timer_) {
    // A callback under way uses the stream until it returns; it holds no
    // reference, so the stream waits for it here.
    WaitForThreadpoolTimerCallbacks(timer_, TRUE);
    CloseThreadpoolTimer(timer_);
  }
  if (events_) {
    events_->Shutdown();
    events_->Release();
  }
  if (pool_) {
    pool_->Close();
    pool_->Release();
  }
  descriptor_->Release();
  source_->Release();
  ObjectDestroyed();
}

HRESULT LiveStream::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaStream ||
      iid == kIidMediaStream2) {
    *object = static_cast<IMFMediaStream2*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG LiveStream::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG LiveStream::Release() {
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

HRESULT LiveStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  {
    ExclusiveLock hold(source_->Lock());
    if (shutDown_) return MF_E_SHUTDOWN;
  }
  // Not under the lock: this may wait for the next event.
  return events_->GetEvent(flags, event);
}

HRESULT LiveStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  {
    ExclusiveLock hold(source_->Lock());
    if (shutDown_) return MF_E_SHUTDOWN;
  }
  return events_->BeginGetEvent(callback, state);
}

HRESULT LiveStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  {
    ExclusiveLock hold(source_->Lock());
    if (shutDown_) return MF_E_SHUTDOWN;
  }
  return events_->EndGetEvent(result, event);
}

HRESULT LiveStream::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                               const PROPVARIANT* value) {
  {
    ExclusiveLock hold(source_->Lock());
    if (shutDown_) return MF_E_SHUTDOWN;
  }
  return events_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT LiveStream::GetMediaSource(IMFMediaSource** source) {
  ExclusiveLock hold(source_->Lock());
  if (shutDown_) return MF_E_SHUTDOWN;
  if (!source) return E_POINTER;
  return source_->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
}

HRESULT LiveStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  ExclusiveLock hold(source_->Lock());
  if (shutDown_) return MF_E_SHUTDOWN;
  if (!descriptor) return E_POINTER;
  *descriptor = descriptor_;
  descriptor_->AddRef();
  return S_OK;
}

HRESULT LiveStream::CheckRequest() const {
  if (shutDown_) return MF_E_SHUTDOWN;
  if (!selected_ || state_ == MF_STREAM_STATE_STOPPED) return MF_E_MEDIA_SOURCE_WRONGSTATE;
  return S_OK;
}

HRESULT LiveStream::RequestSample(IUnknown* token) {
  SpentRequests spent;
  ExclusiveLock hold(source_->Lock());
  const HRESULT hr = CheckRequest();
  if (FAILED(hr)) return hr;
  PendingRequest* request = new (std::nothrow) PendingRequest{token, nullptr};
  if (!request) return E_OUTOFMEMORY;
  if (token) token->AddRef();
  if (lastRequest_) {
    lastRequest_->next = request;
  } else {
    firstRequest_ = request;
  }
  lastRequest_ = request;
  ServeLocked(spent);
  return S_OK;
}

HRESULT LiveStream::SetStreamState(MF_STREAM_STATE value) {
  SpentRequests spent;
  ExclusiveLock hold(source_->Lock());
  if (shutDown_) return MF_E_SHUTDOWN;
  switch (value) {
    case MF_STREAM_STATE_STOPPED:
      DropRequestsLocked(spent);
      ProducerStoppedLocked();
      state_ = MF_STREAM_STATE_STOPPED;
      return S_OK;
    case MF_STREAM_STATE_PAUSED:
    case MF_STREAM_STATE_RUNNING:
      // A paused stream holds its requests; its frames still fall due, as
      // a live camera's do, and running again answers with the current one.
      if (state_ == MF_STREAM_STATE_STOPPED) {
        BeginRunLocked(MFGetSystemTime());
        ProducerStartedLocked();
      }
      selected_ = true;
      state_ = value;
      ServeLocked(spent);
      return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT LiveStream::GetStreamState(MF_STREAM_STATE* value) {
  ExclusiveLock hold(source_->Lock());
  if (shutDown_) return MF_E_SHUTDOWN;
  if (!value) return E_POINTER;
  *value = state_;
  return S_OK;
}

void LiveStream::BeginRunLocked(LONGLONG startTime) {
  startTime_ = startTime;
  nextFrame_ = 1;
}

void LiveStream::ProducerStartedLocked() {
  ProducerStoppedLocked();
  source_->Producer().StreamStarted(format_);
  producing_ = true;
}

void LiveStream::ProducerStoppedLocked() {
  if (!producing_) return;
  producing_ = false;
  source_->Producer().StreamStopped();
}

HRESULT LiveStream::StartLocked(const VideoFormat& format, LONGLONG startTime,
                                SpentRequests& spent) {
  format_ = format;
  selected_ = true;
  BeginRunLocked(startTime);
  ProducerStartedLocked();
  state_ = MF_STREAM_STATE_RUNNING;
  PROPVARIANT time;
  PropVariantInit(&time);
  time.vt = VT_I8;
  time.hVal.QuadPart = startTime;
  const HRESULT hr = events_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &time);
  ServeLocked(spent);
  return hr;
}

HRESULT LiveStream::StopLocked(SpentRequests& spent) {
  DropRequestsLocked(spent);
  ProducerStoppedLocked();
  state_ = MF_STREAM_STATE_STOPPED;
  return events_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

void LiveStream::DeselectLocked(SpentRequests& spent) {
  DropRequestsLocked(spent);
  ProducerStoppedLocked();
  selected_ = false;
  state_ = MF_STREAM_STATE_STOPPED;
}

void LiveStream::ShutdownLocked(SpentRequests& spent) {
  DropRequestsLocked(spent);
  ProducerStoppedLocked();
  // The samples out come back to a closed pool and go.
  if (pool_) pool_->Close();
  shutDown_ = true;
  state_ = MF_STREAM_STATE_STOPPED;
}

HRESULT LiveStream::FinishShutdown() {
  return events_->Shutdown();
}

void LiveStream::ServeLocked(SpentRequests& spent) {
  if (state_ != MF_STREAM_STATE_RUNNING) return;
  const LONGLONG now = MFGetSystemTime();
  while (firstRequest_) {
    if (now < startTime_ + nextFrame_ * kFrameInterval) break;
    const LONGLONG current = (now - startTime_) / kFrameInterval;
    const LONGLONG frame = current > nextFrame_ ? current : nextFrame_;
    PendingRequest* request = firstRequest_;
    firstRequest_ = request->next;
    if (!firstRequest_) lastRequest_ = nullptr;
    const HRESULT hr = DeliverLocked(static_cast<ULONGLONG>(frame), request->token);
    spent.Add(request);
    nextFrame_ = frame + 1;
    if (FAILED(hr)) events_->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
  }
  if (!firstRequest_) return;
  // Relative, in 100 ns units. Arming again replaces the previous due time;
  // a timer that fires early only arms itself again.
  const ULONGLONG wait = static_cast<ULONGLONG>(startTime_ + nextFrame_ * kFrameInterval - now);
  ULARGE_INTEGER relative;
  relative.QuadPart = 0 - wait;
  FILETIME due;
  due.dwLowDateTime = relative.LowPart;
  due.dwHighDateTime = relative.HighPart;
  SetThreadpoolTimer(timer_, &due, 0, 0);
}

HRESULT LiveStream::DeliverLocked(ULONGLONG frame, IUnknown* token) {
  if (pool_ && !(pool_->Format() == format_)) {
    pool_->Close();
    pool_->Release();
    pool_ = nullptr;
  }
  if (!pool_) pool_ = SamplePool::Create(format_);
  if (!pool_) return E_OUTOFMEMORY;
  IMFSample* sample = nullptr;
  HRESULT hr =
      CreateFrameSample(*pool_, source_->Producer(), frame,
                        startTime_ + static_cast<LONGLONG>(frame) * kFrameInterval, &sample);
  if (FAILED(hr)) return hr;
  if (token) hr = sample->SetUnknown(MFSampleExtension_Token, token);
  if (SUCCEEDED(hr)) hr = events_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample);
  // Not the last reference unless queueing failed; then the pool takes the
  // sample back on a work queue, and lets go of the token there.
  sample->Release();
  return hr;
}

void LiveStream::DropRequestsLocked(SpentRequests& spent) {
  if (timer_) SetThreadpoolTimer(timer_, nullptr, 0, 0);
  while (firstRequest_) {
    PendingRequest* request = firstRequest_;
    firstRequest_ = request->next;
    spent.Add(request);
  }
  lastRequest_ = nullptr;
}

void CALLBACK LiveStream::OnTimer(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
  LiveStream* stream = static_cast<LiveStream*>(context);
  SpentRequests spent;
  ExclusiveLock hold(stream->source_->Lock());
  if (!stream->shutDown_) stream->ServeLocked(spent);
}

}  // namespace livesource
