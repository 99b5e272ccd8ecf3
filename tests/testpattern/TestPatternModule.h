#pragma once
// What every test of the test-pattern source needs beyond what every live
// source's tests share: the DLL by its path, and a fixture that walks the
// activation path to a source.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "Com.h"
#include "MediaFoundationScope.h"
#include "NextEvent.h"
#include "PlatformDeclarations.h"
#include "SourceModule.h"
#include "VideoFormats.h"

// Whether two interfaces are of one object.
bool SameObject(IUnknown* one, IUnknown* other);

// The DLL beside the test program, by full path.
std::wstring TestPatternPath();

// The DLL loaded for the life of the object.
class TestPatternModule : public SourceModule {
 public:
  TestPatternModule() : SourceModule(TestPatternPath()) {}
};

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
