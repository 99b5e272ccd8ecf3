#pragma once
#include "PlatformDeclarations.h"
#include "SamplePool.h"
#include "StreamTimer.h"
#include "VideoFormats.h"

namespace livesource {

class LiveSource;

// A request taken and not yet answered, holding its token.
struct PendingRequest {
  IUnknown* token;
  PendingRequest* next;
};

// Requests let go of under the source's lock. Declared before the lock in
// a scope, it releases their tokens once the lock has been released: a
// token's last release may call back into the stream, and no callback runs
// under the lock.
class SpentRequests {
 public:
  SpentRequests() = default;
  ~SpentRequests();
  SpentRequests(const SpentRequests&) = delete;
  SpentRequests& operator=(const SpentRequests&) = delete;
  void Add(PendingRequest* request);

 private:
  PendingRequest* first_ = nullptr;
};

// The source's one video stream, delivering in one of two ways.
//
// On its own clock, for a producer that makes its frames: frame n of a run
// (n = 1, 2, ...) is due at the run's start time plus n frame intervals on
// the system clock. A request is answered when the next frame is due, never
// earlier, with a sample stamped with that due time; a request made after
// that is answered at once with the frame current then, so frames are
// skipped, never queued.
//
// On arrival, for a producer whose frames come from elsewhere: a waiting
// request is answered as soon as a new frame has come, stamped with when it
// was made. Samples keep a pace of one an interval: each puts the next
// one's due time an interval after its own or after its own due time,
// whichever is later, and none goes more than an interval before its due
// time, nor sooner than half an interval after the one before. So neither
// the phase an app's frames meet nor a frame that came late holds back the
// ones after it, and an app that sends at the format's rate has each frame
// delivered as it comes; yet n samples always span at least n - 2
// intervals, and the newest frame within an interval wins: the stream never
// runs faster than the format's rate. With no request waiting, the newest
// frame goes to the next one. When no new frame has come 1.5 intervals
// after the last, the producer fills the frame again (the same picture, or
// the slate) and does so every interval after: an app that pauses still
// gives a steady stream, and a writer's ordinary jitter does not. Sample
// times rise strictly.
//
// Each sample's device time (MFSampleExtension_DeviceTimestamp) is the
// performance counter's at the instant its sample time names, the two
// clocks read together: for a new frame when it was made, for a repeat
// when it was made again. Device times rise strictly too.
//
// While a request waits, the stream's timer (StreamTimer.h) is armed for
// the next due time, and on arrival a thread-pool wait on the producer's
// event too; with none waiting, neither is armed and no thread wakes. All state is guarded
// by the source's lock; the methods named ...Locked expect it held.
class LiveStream final : public IMFMediaStream2 {
 public:
  static HRESULT Create(LiveSource* source, IMFStreamDescriptor* descriptor, LiveStream** stream);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                       const PROPVARIANT* value) override;

  // IMFMediaStream
  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
  HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

  // IMFMediaStream2
  HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) override;
  HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) override;

  // From the source, under its lock.
  bool IsSelectedLocked() const { return selected_; }
  HRESULT StartLocked(const VideoFormat& format, LONGLONG startTime, SpentRequests& spent);
  HRESULT StopLocked(SpentRequests& spent);
  void DeselectLocked(SpentRequests& spent);
  void ShutdownLocked(SpentRequests& spent);
  // Without the lock, after ShutdownLocked: the event queue may call its
  // waiting callbacks as it shuts down, and they may call the stream.
  HRESULT FinishShutdown();

 private:
  LiveStream(LiveSource* source, IMFStreamDescriptor* descriptor);
  ~LiveStream();
  HRESULT CheckRequest() const;
  void BeginRunLocked(LONGLONG startTime);
  // Tells the producer, once for each run, that it began or ended.
  void ProducerStartedLocked();
  void ProducerStoppedLocked();
  // Answers every waiting request whose frame is due, then schedules the
  // next wake-up if one still waits.
  void ServeLocked(SpentRequests& spent);
  void ServeOnClockLocked(SpentRequests& spent);
  void ServeOnArrivalLocked(SpentRequests& spent);
  // The two clocks a sample is stamped on, read together: the system
  // clock of its time and the performance counter of its device time.
  struct Instant {
    LONGLONG system;
    LONGLONG counter;
  };
  static Instant Now();
  // Answers the first request with frame `frame`, stamped `time`, read
  // against `at` for its device time.
  void AnswerFirstLocked(ULONGLONG frame, LONGLONG time, const Instant& at, SpentRequests& spent);
  HRESULT DeliverLocked(ULONGLONG frame, LONGLONG time, LONGLONG deviceTime, IUnknown* token);
  // Arms the timer for `wait` (100 ns) from now.
  void ArmTimerLocked(LONGLONG wait);
  // Stops waiting on the producer's event: before any call into the
  // producer, which may close it.
  void ForgetArrivalLocked();
  void DropRequestsLocked(SpentRequests& spent);
  static void OnTimer(void* context);
  static void CALLBACK OnArrival(PTP_CALLBACK_INSTANCE instance, void* context, PTP_WAIT wait,
                                 TP_WAIT_RESULT result);

  LONG references_ = 1;
  LiveSource* source_;
  IMFStreamDescriptor* descriptor_;
  IMFMediaEventQueue* events_ = nullptr;
  // Armed only while a request waits, for the next frame's due time, and
  // on arrival for the producer's event.
  StreamTimer timer_;
  PTP_WAIT arrival_ = nullptr;
  const bool framesArrive_;
  bool shutDown_ = false;
  bool selected_ = false;
  MF_STREAM_STATE state_ = MF_STREAM_STATE_STOPPED;
  bool producing_ = false;
  VideoFormat format_;
  // The samples of format_, made when first needed.
  SamplePool* pool_ = nullptr;
  LONGLONG startTime_ = 0;
  LONGLONG nextFrame_ = 1;
  // On arrival, once a sample of the run has gone: the last one's time,
  // whether it held a new frame, and when the next is due on the pace (0,
  // before the first, puts nothing off).
  bool delivered_ = false;
  LONGLONG lastTime_ = 0;
  bool lastWasNew_ = false;
  LONGLONG paceDue_ = 0;
  // The last sample's device time, of any run: the counter never goes back.
  LONGLONG lastDeviceTime_ = 0;
  PendingRequest* firstRequest_ = nullptr;
  PendingRequest* lastRequest_ = nullptr;
};

}  // namespace livesource
