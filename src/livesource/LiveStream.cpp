#include "LiveStream.h"

#include <new>

#include "CounterTime.h"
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
  HRESULT hr = created->timer_.Create(&LiveStream::OnTimer, created);
  if (SUCCEEDED(hr) && created->framesArrive_) {
    created->arrival_ = CreateThreadpoolWait(&LiveStream::OnArrival, created, nullptr);
    if (!created->arrival_) hr = HRESULT_FROM_WIN32(GetLastError());
  }
  if (SUCCEEDED(hr)) hr = MFCreateEventQueue(&created->events_);
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *stream = created;
  return S_OK;
}

LiveStream::LiveStream(LiveSource* source, IMFStreamDescriptor* descriptor)
    : source_(source),
      descriptor_(descriptor),
      framesArrive_(source->Producer().FramesArrive()),
      format_(source->DefaultFormat()) {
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
  // A callback under way uses the stream until it returns; it holds no
  // reference, so the stream waits for it here.
  timer_.Close();
  if (arrival_) {
    SetThreadpoolWait(arrival_, nullptr, nullptr);
    WaitForThreadpoolWaitCallbacks(arrival_, TRUE);
    CloseThreadpoolWait(arrival_);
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
  delivered_ = false;
  lastTime_ = 0;
  lastWasNew_ = false;
  paceDue_ = 0;
}

void LiveStream::ProducerStartedLocked() {
  ProducerStoppedLocked();
  ForgetArrivalLocked();
  source_->Producer().StreamStarted(format_);
  producing_ = true;
}

void LiveStream::ProducerStoppedLocked() {
  if (!producing_) return;
  producing_ = false;
  ForgetArrivalLocked();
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
  if (framesArrive_) {
    ServeOnArrivalLocked(spent);
  } else {
    ServeOnClockLocked(spent);
  }
}

LiveStream::Instant LiveStream::Now() {
  Instant now;
  now.system = MFGetSystemTime();
  now.counter = CounterTime();
  return now;
}

void LiveStream::ServeOnClockLocked(SpentRequests& spent) {
  const LONGLONG interval = format_.Interval();
  const Instant at = Now();
  const LONGLONG now = at.system;
  while (firstRequest_) {
    if (now < startTime_ + nextFrame_ * interval) break;
    const LONGLONG current = (now - startTime_) / interval;
    const LONGLONG frame = current > nextFrame_ ? current : nextFrame_;
    AnswerFirstLocked(static_cast<ULONGLONG>(frame), startTime_ + frame * interval, at, spent);
    nextFrame_ = frame + 1;
  }
  if (firstRequest_) ArmTimerLocked(startTime_ + nextFrame_ * interval - now);
}

void LiveStream::ServeOnArrivalLocked(SpentRequests& spent) {
  FrameProducer& producer = source_->Producer();
  const LONGLONG interval = format_.Interval();
  // How early on the pace a sample may go: a whole interval, so that a
  // frame that came late, or the slate's phase, which put the pace later,
  // hold back none of the frames after them; and how soon after any sample,
  // so that two never come together.
  const LONGLONG slack = interval;
  const LONGLONG spacing = interval / 2;
  ForgetArrivalLocked();
  while (firstRequest_) {
    LONGLONG madeAt = 0;
    const bool arrived = producer.HasNewFrame(&madeAt);
    // Read after the question, so that a frame it saw was made before now;
    // and its age by this counter reading, so that the device time of its
    // sample names the moment it was made, to the tick.
    const Instant at = Now();
    const LONGLONG now = at.system;
    LONGLONG age = arrived ? at.counter - madeAt : 0;
    LONGLONG earliest = startTime_;
    if (paceDue_ - slack > earliest) earliest = paceDue_ - slack;
    if (delivered_ && lastTime_ + spacing > earliest) earliest = lastTime_ + spacing;
    LONGLONG due = earliest;
    if (!arrived) {
      // A frame again: the first of a run one interval in, as on the clock.
      due = !delivered_ ? startTime_ + interval
                        : lastTime_ + (lastWasNew_ ? interval + interval / 2 : interval);
    }
    if (now < due) {
      ArmTimerLocked(due - now);
      // Only a new frame can bring the sample forward.
      const HANDLE event = arrived ? nullptr : producer.ArrivalEvent();
      if (event) SetThreadpoolWait(arrival_, event, nullptr);
      return;
    }
    // Stamped when it was made, as far as that can be true of a sample
    // that keeps to the pace and rises strictly.
    if (age < 0) age = 0;
    if (age > interval) age = interval;
    LONGLONG time = now - age;
    // Past the last sample by half an interval at least: times rise strictly.
    if (time < earliest) time = earliest;
    AnswerFirstLocked(static_cast<ULONGLONG>(nextFrame_), time, at, spent);
    ++nextFrame_;
    // Every sample sets the pace, a frame again too, so that the stream
    // keeps to the rate however often it fills a gap.
    paceDue_ = (paceDue_ > time ? paceDue_ : time) + interval;
    const bool wasNew = arrived || producer.FilledNewFrame();
    delivered_ = true;
    lastTime_ = time;
    lastWasNew_ = wasNew;
  }
  timer_.Disarm();
}

void LiveStream::AnswerFirstLocked(ULONGLONG frame, LONGLONG time, const Instant& at,
                                   SpentRequests& spent) {
  PendingRequest* request = firstRequest_;
  firstRequest_ = request->next;
  if (!firstRequest_) lastRequest_ = nullptr;
  // The counter's time at the instant the sample time names, the clocks
  // read together; past the last one's, should the two clocks' offset move.
  LONGLONG deviceTime = at.counter - (at.system - time);
  if (deviceTime <= lastDeviceTime_) deviceTime = lastDeviceTime_ + 1;
  lastDeviceTime_ = deviceTime;
  const HRESULT hr = DeliverLocked(frame, time, deviceTime, request->token);
  spent.Add(request);
  if (FAILED(hr)) events_->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
}

void LiveStream::ArmTimerLocked(LONGLONG wait) {
  // Arming again replaces the previous due time; a timer that fires early
  // only arms itself again.
  const HRESULT hr = timer_.Arm(wait);
  if (FAILED(hr)) events_->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
}

void LiveStream::ForgetArrivalLocked() {
  if (arrival_) SetThreadpoolWait(arrival_, nullptr, nullptr);
}

HRESULT LiveStream::DeliverLocked(ULONGLONG frame, LONGLONG time, LONGLONG deviceTime,
                                  IUnknown* token) {
  if (pool_ && !(pool_->Format() == format_)) {
    pool_->Close();
    pool_->Release();
    pool_ = nullptr;
  }
  if (!pool_) pool_ = SamplePool::Create(format_);
  if (!pool_) return E_OUTOFMEMORY;
  IMFSample* sample = nullptr;
  HRESULT hr = CreateFrameSample(*pool_, source_->Producer(), frame, time, deviceTime, &sample);
  if (FAILED(hr)) return hr;
  if (token) hr = sample->SetUnknown(MFSampleExtension_Token, token);
  if (SUCCEEDED(hr)) hr = events_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample);
  // Not the last reference unless queueing failed; then the pool takes the
  // sample back on a work queue, and lets go of the token there.
  sample->Release();
  return hr;
}

void LiveStream::DropRequestsLocked(SpentRequests& spent) {
  timer_.Disarm();
  ForgetArrivalLocked();
  while (firstRequest_) {
    PendingRequest* request = firstRequest_;
    firstRequest_ = request->next;
    spent.Add(request);
  }
  lastRequest_ = nullptr;
}

void LiveStream::OnTimer(void* context) {
  LiveStream* stream = static_cast<LiveStream*>(context);
  SpentRequests spent;
  ExclusiveLock hold(stream->source_->Lock());
  if (!stream->shutDown_) stream->ServeLocked(spent);
}

void CALLBACK LiveStream::OnArrival(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT,
                                    TP_WAIT_RESULT) {
  LiveStream* stream = static_cast<LiveStream*>(context);
  SpentRequests spent;
  ExclusiveLock hold(stream->source_->Lock());
  if (!stream->shutDown_) stream->ServeLocked(spent);
}

}  // namespace livesource
