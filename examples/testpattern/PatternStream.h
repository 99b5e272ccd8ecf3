#pragma once
#include "PlatformDeclarations.h"
#include "VideoFormats.h"

namespace testpattern {

class PatternSource;

// The source's one video stream. Frame n of a run (n = 1, 2, ...) is due
// at the run's start time plus n frame intervals on the system clock. A
// request is answered when the next frame is due, never earlier, with a
// sample stamped with that due time; a request made after that is answered
// at once with the frame current then, so frames are skipped, never queued.
// While a request waits, one work item is scheduled for the next due time;
// with none waiting, nothing is scheduled. All state is guarded by the
// source's lock; the methods named ...Locked expect it held.
class PatternStream final : public IMFMediaStream2 {
 public:
  static HRESULT Create(PatternSource* source, IMFStreamDescriptor* descriptor,
                        PatternStream** stream);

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
  HRESULT StartLocked(const VideoFormat& format, LONGLONG startTime);
  HRESULT StopLocked();
  void DeselectLocked();
  void ShutdownLocked();
  // Without the lock: withdraws the scheduled work item, if any.
  void CancelWakeUp();
  // Without the lock, after ShutdownLocked: the event queue may call its
  // waiting callbacks as it shuts down, and they may call the stream.
  HRESULT FinishShutdown();

 private:
  // Receives the scheduled work item; its references are the stream's.
  class WakeUp final : public IMFAsyncCallback {
   public:
    explicit WakeUp(PatternStream& stream) : stream_(stream) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return stream_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return stream_.Release(); }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

   private:
    PatternStream& stream_;
  };

  struct Request {
    IUnknown* token;
    Request* next;
  };

  PatternStream(PatternSource* source, IMFStreamDescriptor* descriptor);
  ~PatternStream();
  HRESULT CheckRequest() const;
  void BeginRunLocked(LONGLONG startTime);
  // Answers every waiting request whose frame is due, then schedules the
  // next wake-up if one still waits.
  void ServeLocked();
  HRESULT DeliverLocked(ULONGLONG frame, IUnknown* token);
  void DropRequestsLocked();
  void OnWakeUp();

  LONG references_ = 1;
  PatternSource* source_;
  IMFStreamDescriptor* descriptor_;
  IMFMediaEventQueue* events_ = nullptr;
  WakeUp wakeUp_{*this};
  bool shutDown_ = false;
  bool selected_ = false;
  MF_STREAM_STATE state_ = MF_STREAM_STATE_STOPPED;
  VideoFormat format_ = kFormats[0];
  LONGLONG startTime_ = 0;
  LONGLONG nextFrame_ = 1;
  Request* firstRequest_ = nullptr;
  Request* lastRequest_ = nullptr;
  bool wakeUpScheduled_ = false;
  MFWORKITEM_KEY wakeUpKey_ = 0;
};

}  // namespace testpattern
