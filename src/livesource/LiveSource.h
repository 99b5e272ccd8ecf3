#pragma once
#include "FrameProducer.h"
#include "PlatformDeclarations.h"
#include "SourceServer.h"

namespace livesource {

class LiveStream;
class SpentRequests;

// The media source: one live colour stream, its frames made by the
// producer its server makes for it. It owns the one lock that guards its
// own state and its stream's, and the producer; it holds its stream until
// Shutdown, and the stream holds the source until it goes. Construction
// only describes the stream; a stream object first exists on Start.
class LiveSource final : public IMFMediaSourceEx, public IKsControl, public IMFGetService {
 public:
  // The source's attributes start as a copy of `attributes`, when given.
  static HRESULT Create(const SourceServer& server, REFCLSID clsid, IMFAttributes* attributes,
                        LiveSource** source);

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

  // IMFMediaSource
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
  HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                  const PROPVARIANT* startPosition) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

  // IMFMediaSourceEx
  HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD streamId,
                                                IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* manager) override;

  // IKsControl: the source handles no property, method or event set.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, void* data,
                                       ULONG dataLength, ULONG* bytesReturned) override;
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodLength, void* data,
                                     ULONG dataLength, ULONG* bytesReturned) override;
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, void* data, ULONG dataLength,
                                    ULONG* bytesReturned) override;

  // IMFGetService: the source offers no service.
  HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID iid, void** object) override;

  bool IsShutDown();

  // The lock its stream shares.
  SRWLOCK& Lock() { return lock_; }
  // For its stream, under the lock.
  FrameProducer& Producer() const { return *producer_; }
  const VideoFormat& DefaultFormat() const { return formats_[0]; }

  // Enough for any source's list; more would be a mistake in the DLL.
  static constexpr DWORD kMaxFormats = 32;

 private:
  // Paused is only ever asked for, never reached.
  enum class State { Stopped, Started, Paused, Shutdown };

  explicit LiveSource(const SourceServer& server);
  ~LiveSource();
  HRESULT Initialize(REFCLSID clsid, IMFAttributes* attributes);
  HRESULT CheckTransition(State to) const;
  HRESULT StartLocked(IMFPresentationDescriptor* descriptor, SpentRequests& spent);

  LONG references_ = 1;
  const SourceServer& server_;
  FrameProducer* producer_ = nullptr;
  // What the stream offers, in order, the first current until a consumer
  // chooses another.
  VideoFormat formats_[kMaxFormats] = {};
  DWORD formatCount_ = 0;
  SRWLOCK lock_ = SRWLOCK_INIT;
  State state_ = State::Stopped;
  IMFMediaEventQueue* events_ = nullptr;
  IMFAttributes* sourceAttributes_ = nullptr;
  IMFAttributes* streamAttributes_ = nullptr;
  IMFPresentationDescriptor* descriptor_ = nullptr;
  LiveStream* stream_ = nullptr;
};

}  // namespace livesource
