#pragma once
#include "PlatformDeclarations.h"

namespace testpattern {

class PatternStream;

// The media source: one live colour stream of the test pattern. It owns the
// one lock that guards its own state and its stream's, and holds its stream
// until Shutdown; the stream holds the source until it goes. Construction
// only describes the stream; a stream object first exists on Start.
class PatternSource final : public IMFMediaSourceEx, public IKsControl, public IMFGetService {
 public:
  static HRESULT Create(PatternSource** source);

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

  // The lock its stream shares.
  SRWLOCK& Lock() { return lock_; }

 private:
  // Paused is only ever asked for, never reached.
  enum class State { Stopped, Started, Paused, Shutdown };

  PatternSource();
  ~PatternSource();
  HRESULT Initialize();
  HRESULT CheckTransition(State to) const;
  HRESULT StartLocked(IMFPresentationDescriptor* descriptor);

  LONG references_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
  State state_ = State::Stopped;
  IMFMediaEventQueue* events_ = nullptr;
  IMFAttributes* sourceAttributes_ = nullptr;
  IMFAttributes* streamAttributes_ = nullptr;
  IMFPresentationDescriptor* descriptor_ = nullptr;
  PatternStream* stream_ = nullptr;
};

}  // namespace testpattern
