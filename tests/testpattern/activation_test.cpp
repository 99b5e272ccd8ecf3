// The COM path the frame server walks: DllGetClassObject, the class
// factory, the activation object, the source; and every reference back to
// zero.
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
