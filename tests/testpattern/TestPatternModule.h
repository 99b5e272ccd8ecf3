#pragma once
// What every test of the test-pattern source needs: a reference holder, the
// DLL loaded by path as COM would load it, Media Foundation for the test,
// and a fixture that walks the activation path to a source.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <string>
#include <vector>

#include "PlatformDeclarations.h"
#include "VideoFormats.h"

// One reference to a COM interface.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  T** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
  }
  // Gives up the reference and returns the count Release left.
  ULONG ReleaseAndCount() {
    const ULONG left = pointer_->Release();
    pointer_ = nullptr;
    return left;
  }

 private:
  T* pointer_ = nullptr;
};

// Names each case of a table after its row's `name`.
struct CaseName {
  template <class Param>
  std::string operator()(const Param& info) const {
    return info.param.name;
  }
};

// Whether two interfaces are of one object.
bool SameObject(IUnknown* one, IUnknown* other);

// The DLL beside the test program, by full path.
std::wstring TestPatternPath();

// The DLL loaded for the life of the object.
class TestPatternModule {
 public:
  TestPatternModule();
  ~TestPatternModule();
  TestPatternModule(const TestPatternModule&) = delete;
  TestPatternModule& operator=(const TestPatternModule&) = delete;

  bool Loaded() const { return module_ && getClassObject_ && canUnloadNow_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    return getClassObject_(clsid, iid, object);
  }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }

 private:
  using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
  HMODULE module_ = nullptr;
  GetClassObjectFunction getClassObject_ = nullptr;
  CanUnloadNowFunction canUnloadNow_ = nullptr;
};

// COM's multithreaded apartment and Media Foundation for one test.
class MediaFoundationScope {
 public:
  MediaFoundationScope();
  ~MediaFoundationScope();
  HRESULT Status() const { return status_; }

 private:
  HRESULT com_;
  HRESULT status_;
};

// The next event of a generator within the time given, or
// MF_E_NO_EVENTS_AVAILABLE.
HRESULT NextEvent(IMFMediaEventGenerator* generator, DWORD timeoutMs, IMFMediaEvent** event);
// The next event, which must be of the given type with a success status.
::testing::AssertionResult ExpectEvent(IMFMediaEventGenerator* generator, MediaEventType type,
                                       IMFMediaEvent** event = nullptr);

// A COM object that counts the live instances of its kind, to hand to
// RequestSample as a token.
class CountedToken final : public IUnknown {
 public:
  static LONG Live();
  CountedToken();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

 private:
  ~CountedToken();
  LONG references_ = 1;
};

// Media Foundation, the DLL, and a source reached the way the frame server
// reaches it: class factory, activation object, ActivateObject. TearDown
// shuts the source down, releases every reference and checks that the DLL
// can unload.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the offered format current on the presentation descriptor's stream.
  HRESULT ChooseFormat(IMFPresentationDescriptor* descriptor, DWORD index);
  // Starts the source in the format given and takes its stream from
  // MENewStream or MEUpdatedStream; the start time is MESourceStarted's.
  void StartIn(DWORD formatIndex, LONGLONG* startTime = nullptr);
  // The next MEMediaSample of the stream, and the system time it was seen at.
  void NextSample(IMFSample** sample, LONGLONG* seenAt = nullptr, DWORD timeoutMs = 3000);

  MediaFoundationScope mediaFoundation_;
  TestPatternModule module_;
  Com<IMFActivate> activate_;
  Com<IMFMediaSourceEx> source_;
  Com<IMFMediaStream> stream_;
};
