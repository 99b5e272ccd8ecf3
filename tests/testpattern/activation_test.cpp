// The COM path the frame server walks: DllGetClassObject, the class
// factory, the activation object, the source; every reference back to
// zero; and the DLL loaded and unloaded again and again.
#include <windows.h>
#include <psapi.h>

#include <functional>
#include <utility>

#include "TestPatternClsid.h"
#include "TestPatternModule.h"

namespace {

using testpattern::kClsid;

TEST(TestPatternCom, FactoryThenActivationObjectThenSourceWithEveryReferenceReturned) {
  MediaFoundationScope mediaFoundation;
  ASSERT_EQ(mediaFoundation.Status(), S_OK);
  TestPatternModule module;
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  Com<IClassFactory> factory;
  ASSERT_EQ(module.GetClassObject(kClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  Com<IMFActivate> activate;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activate.PutVoid()), S_OK);
  EXPECT_EQ(factory.ReleaseAndCount(), 0u);

  // The activation object is an attribute store too.
  Com<IMFAttributes> store;
  EXPECT_EQ(activate->QueryInterface(IID_IMFAttributes, store.PutVoid()), S_OK);
  EXPECT_TRUE(store && SameObject(store.Get(), activate.Get()));
  store.Reset();

  // The platform may set attributes before it activates; the source starts
  // with them all.
  EXPECT_EQ(activate->SetUINT32(MF_TOPONODE_STREAMID, 7), S_OK);
  EXPECT_EQ(activate->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, L"Front Camera"), S_OK);
  UINT32 value = 0;
  EXPECT_EQ(activate->GetUINT32(MF_TOPONODE_STREAMID, &value), S_OK);
  EXPECT_EQ(value, 7u);

  Com<IMFMediaSource> source;
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, source.PutVoid()), S_OK);
  Com<IMFMediaSourceEx> again;
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSourceEx, again.PutVoid()), S_OK);
  EXPECT_TRUE(SameObject(source.Get(), again.Get())) << "a second source";
  Com<IMFAttributes> attributes;
  ASSERT_EQ(again->GetSourceAttributes(attributes.Put()), S_OK);
  value = 0;
  EXPECT_EQ(attributes->GetUINT32(MF_TOPONODE_STREAMID, &value), S_OK);
  EXPECT_EQ(value, 7u);
  wchar_t name[32] = {};
  EXPECT_EQ(attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name, 32, nullptr), S_OK);
  EXPECT_STREQ(name, L"Front Camera");
  attributes.Reset();
  again.Reset();

  // The frame server shuts the source down itself: the activation object
  // implements neither ShutdownObject nor DetachObject, and after each the
  // source works on and is still the one handed out.
  DWORD characteristics = 0;
  EXPECT_EQ(activate->ShutdownObject(), E_NOTIMPL);
  EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
  EXPECT_EQ(activate->DetachObject(), E_NOTIMPL);
  EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, again.PutVoid()), S_OK);
  EXPECT_TRUE(SameObject(source.Get(), again.Get())) << "another source after the calls";
  again.Reset();

  // Once its user has shut it down, the next activation is a new source.
  EXPECT_EQ(source->Shutdown(), S_OK);
  EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSourceEx, again.PutVoid()), S_OK);
  EXPECT_FALSE(SameObject(source.Get(), again.Get()));
  EXPECT_EQ(again->GetCharacteristics(&characteristics), S_OK);
  EXPECT_EQ(source.ReleaseAndCount(), 0u);
  EXPECT_EQ(again->Shutdown(), S_OK);
  again.Reset();
  EXPECT_EQ(activate.ReleaseAndCount(), 0u);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST(TestPatternCom, LockServerKeepsTheDllLoaded) {
  TestPatternModule module;
  ASSERT_TRUE(module.Loaded());
  Com<IClassFactory> factory;
  ASSERT_EQ(module.GetClassObject(kClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory.ReleaseAndCount(), 0u);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  ASSERT_EQ(module.GetClassObject(kClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

// One life of the DLL as a long-lived process sees it: loaded, its source
// activated and started (and on `withSample`, one sample taken), shut down,
// every object released, and the DLL unloaded.
::testing::AssertionResult LoadUseAndUnload(bool withSample) {
  const std::wstring path = TestPatternPath();
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return ::testing::AssertionFailure() << "LoadLibrary: " << GetLastError();
  using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
  const auto getClassObject =
      reinterpret_cast<GetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  const auto canUnloadNow =
      reinterpret_cast<CanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
  HRESULT hr = getClassObject && canUnloadNow ? S_OK : E_NOINTERFACE;
  {
    Com<IClassFactory> factory;
    Com<IMFActivate> activate;
    Com<IMFMediaSource> source;
    Com<IMFPresentationDescriptor> descriptor;
    if (SUCCEEDED(hr)) hr = getClassObject(kClsid, IID_IClassFactory, factory.PutVoid());
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IMFActivate, activate.PutVoid());
    if (SUCCEEDED(hr)) hr = activate->ActivateObject(IID_IMFMediaSource, source.PutVoid());
    if (SUCCEEDED(hr)) hr = source->CreatePresentationDescriptor(descriptor.Put());
    if (SUCCEEDED(hr)) hr = source->Start(descriptor.Get(), nullptr, nullptr);
    if (SUCCEEDED(hr) && withSample) {
      Com<IMFMediaEvent> event;
      Com<IMFMediaStream> stream;
      PROPVARIANT value;
      PropVariantInit(&value);
      hr = NextEvent(source.Get(), 3000, event.Put());
      if (SUCCEEDED(hr)) hr = event->GetValue(&value);
      if (SUCCEEDED(hr) && value.vt == VT_UNKNOWN)
        hr = value.punkVal->QueryInterface(IID_IMFMediaStream, stream.PutVoid());
      PropVariantClear(&value);
      if (SUCCEEDED(hr) && !stream) hr = E_UNEXPECTED;
      if (SUCCEEDED(hr)) hr = stream->RequestSample(nullptr);
      // MEStreamStarted, then the sample.
      for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) hr = NextEvent(stream.Get(), 3000, event.Put());
    }
    if (source) {
      const HRESULT shutdown = source->Shutdown();
      if (SUCCEEDED(hr)) hr = shutdown;
    }
  }
  // A sample's way back to its pool, on a work queue, ends a moment after
  // the last reference goes.
  const ULONGLONG deadline = GetTickCount64() + 3000;
  while (SUCCEEDED(hr) && canUnloadNow() != S_OK && GetTickCount64() < deadline) Sleep(1);
  if (SUCCEEDED(hr) && canUnloadNow() != S_OK) hr = S_FALSE;
  // As COM does, the unload waits a little after the last object went: the
  // thread that released it may still be returning through the DLL.
  if (withSample) Sleep(20);
  FreeLibrary(module);
  if (FAILED(hr) || hr == S_FALSE) {
    return ::testing::AssertionFailure() << "status 0x" << std::hex << hr;
  }
  if (GetModuleHandleW(path.c_str())) return ::testing::AssertionFailure() << "still loaded";
  return ::testing::AssertionSuccess();
}

struct Footprint {
  DWORD tlsIndex;
  SIZE_T committed;
};

// The lowest free TLS index (it climbs if each load keeps one) and the
// committed memory.
Footprint Measure() {
  Footprint now = {};
  now.tlsIndex = TlsAlloc();
  TlsFree(now.tlsIndex);
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  now.committed = counters.PagefileUsage;
  return now;
}

// The frame server is a long-lived process: the DLL must come and go any
// number of times and leave nothing behind.
TEST(TestPatternCom, LoadedUsedAndUnloadedAThousandTimesLeavesNothingBehind) {
  MediaFoundationScope mediaFoundation;
  ASSERT_EQ(mediaFoundation.Status(), S_OK);
  // The first lives start what Media Foundation keeps for the process.
  for (int life = 0; life < 20; ++life) ASSERT_TRUE(LoadUseAndUnload(true)) << life;
  const Footprint before = Measure();
  for (int life = 0; life < 1000; ++life) {
    ASSERT_TRUE(LoadUseAndUnload(life % 10 == 0)) << life;
  }
  const Footprint after = Measure();
  EXPECT_EQ(after.tlsIndex, before.tlsIndex) << "TLS indexes kept by unloaded copies";
  // A DLL that kept 1 KiB a life would pass 1 MiB. Built with the C++
  // runtime's exception support (and the threads library it brings), each
  // unload left 4 KiB: 4 MiB over the thousand, against 24 KiB without.
  EXPECT_LT(after.committed, before.committed + 1024 * 1024);
  printf("1,000 lives: TLS index %lu -> %lu, committed %zu -> %zu KiB\n", before.tlsIndex,
         after.tlsIndex, before.committed / 1024, after.committed / 1024);
}

struct ComCase {
  const char* name;
  std::function<HRESULT(const TestPatternModule&)> call;
  HRESULT expected;

  friend void PrintTo(const ComCase& row, std::ostream* out) { *out << row.name; }
};

HRESULT ViaFactory(const TestPatternModule& module,
                   const std::function<HRESULT(IClassFactory*)>& call) {
  Com<IClassFactory> factory;
  const HRESULT hr = module.GetClassObject(kClsid, IID_IClassFactory, factory.PutVoid());
  return FAILED(hr) ? hr : call(factory.Get());
}

// A source made by the factory: its characteristics, then its shutdown.
HRESULT FromFactory(IClassFactory* factory, REFIID iid) {
  Com<IMFMediaSource> source;
  HRESULT hr = factory->CreateInstance(nullptr, iid, source.PutVoid());
  if (FAILED(hr)) return hr;
  Com<IMFActivate> activate;
  if (source->QueryInterface(IID_IMFActivate, activate.PutVoid()) != E_NOINTERFACE)
    return E_UNEXPECTED;
  DWORD characteristics = 0;
  hr = source->GetCharacteristics(&characteristics);
  if (SUCCEEDED(hr) && characteristics != MFMEDIASOURCE_IS_LIVE) hr = E_UNEXPECTED;
  const HRESULT shutdown = source->Shutdown();
  return FAILED(hr) ? hr : shutdown;
}

const ComCase kComCases[] = {
    {"OtherClass",
     [](const TestPatternModule& module) {
       void* object = &object;
       const HRESULT hr = module.GetClassObject(IID_IUnknown, IID_IClassFactory, &object);
       return object ? E_UNEXPECTED : hr;
     },
     CLASS_E_CLASSNOTAVAILABLE},
    {"NullClassObject",
     [](const TestPatternModule& module) {
       return module.GetClassObject(kClsid, IID_IClassFactory, nullptr);
     },
     E_POINTER},
    {"FactoryWithoutThatInterface",
     [](const TestPatternModule& module) {
       Com<IUnknown> object;
       return module.GetClassObject(kClsid, IID_IMFActivate, object.PutVoid());
     },
     E_NOINTERFACE},
    {"Aggregation",
     [](const TestPatternModule& module) {
       return ViaFactory(module, [](IClassFactory* factory) {
         Com<IUnknown> object;
         return factory->CreateInstance(factory, IID_IUnknown, object.PutVoid());
       });
     },
     CLASS_E_NOAGGREGATION},
    // The platform may take the source straight from the factory; what
    // comes is a working source and no activation object.
    {"SourceStraightFromTheFactory",
     [](const TestPatternModule& module) {
       return ViaFactory(
           module, [](IClassFactory* factory) { return FromFactory(factory, IID_IMFMediaSource); });
     },
     S_OK},
    {"SourceExStraightFromTheFactory",
     [](const TestPatternModule& module) {
       return ViaFactory(module, [](IClassFactory* factory) {
         return FromFactory(factory, IID_IMFMediaSourceEx);
       });
     },
     S_OK},
    {"NullInstance",
     [](const TestPatternModule& module) {
       return ViaFactory(module, [](IClassFactory* factory) {
         return factory->CreateInstance(nullptr, IID_IMFActivate, nullptr);
       });
     },
     E_POINTER},
};

class TestPatternComCall : public ::testing::TestWithParam<ComCase> {};

TEST_P(TestPatternComCall, GetsItsStatusAndLeavesNothingBehind) {
  MediaFoundationScope mediaFoundation;
  TestPatternModule module;
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(GetParam().call(module), GetParam().expected);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, TestPatternComCall, ::testing::ValuesIn(kComCases), CaseName());

// What the activation object, the source and its stream answer to
// QueryInterface.
struct InterfaceCase {
  const char* name;
  GUID iid;
  bool onActivate;
  bool onSource;
  bool onStream;

  friend void PrintTo(const InterfaceCase& row, std::ostream* out) { *out << row.name; }
};

const InterfaceCase kInterfaces[] = {
    {"Unknown", IID_IUnknown, true, true, true},
    {"Attributes", IID_IMFAttributes, true, false, false},
    {"MediaSource", IID_IMFMediaSource, false, true, false},
    {"MediaSourceEx", IID_IMFMediaSourceEx, false, true, false},
    {"EventGenerator", IID_IMFMediaEventGenerator, false, true, true},
    {"KsControl", livesource::kIidKsControl, false, true, false},
    {"GetService", IID_IMFGetService, false, true, false},
    {"Shutdown", IID_IMFShutdown, false, false, false},  // a media source must not have it
    {"MediaStream", IID_IMFMediaStream, false, false, true},
    {"MediaStream2", livesource::kIidMediaStream2, false, false, true},
    {"Activate", IID_IMFActivate, true, false, false},
};

class TestPatternInterfaces : public SourceTest,
                              public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(TestPatternInterfaces, AreExactlyTheOnesTheFrameServerUses) {
  ASSERT_NO_FATAL_FAILURE(StartIn(0));
  const InterfaceCase& row = GetParam();
  const std::pair<IUnknown*, bool> objects[] = {{activate_.Get(), row.onActivate},
                                                {source_.Get(), row.onSource},
                                                {stream_.Get(), row.onStream}};
  for (const auto& [object, answers] : objects) {
    SCOPED_TRACE(object == activate_.Get() ? "activation object"
                 : object == source_.Get() ? "source"
                                           : "stream");
    Com<IUnknown> answer;
    EXPECT_EQ(object->QueryInterface(row.iid, answer.PutVoid()), answers ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(answer.Get() != nullptr, answers);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TestPatternInterfaces, ::testing::ValuesIn(kInterfaces),
                         CaseName());

}  // namespace
