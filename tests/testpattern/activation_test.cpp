// The COM path the frame server walks: DllGetClassObject, the class
// factory, the activation object, the source; and every reference back to
// zero.
#include <functional>

#include "TestPatternClsid.h"
#include "TestPatternModule.h"

namespace {

using testpattern::kClsid;

bool SameObject(IUnknown* one, IUnknown* other) {
  Com<IUnknown> first, second;
  one->QueryInterface(IID_IUnknown, first.PutVoid());
  other->QueryInterface(IID_IUnknown, second.PutVoid());
  return first.Get() == second.Get();
}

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

  // The platform may set attributes before it activates.
  EXPECT_EQ(activate->SetUINT32(MF_TOPONODE_STREAMID, 7), S_OK);
  UINT32 value = 0;
  EXPECT_EQ(activate->GetUINT32(MF_TOPONODE_STREAMID, &value), S_OK);
  EXPECT_EQ(value, 7u);

  Com<IMFMediaSource> source;
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, source.PutVoid()), S_OK);
  Com<IMFMediaSourceEx> again;
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSourceEx, again.PutVoid()), S_OK);
  EXPECT_TRUE(SameObject(source.Get(), again.Get())) << "a second source";
  again.Reset();

  // ShutdownObject shuts the source down; the next activation is a new one.
  ASSERT_EQ(activate->ShutdownObject(), S_OK);
  DWORD characteristics = 0;
  EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
  EXPECT_EQ(source.ReleaseAndCount(), 0u);
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, source.PutVoid()), S_OK);

  // DetachObject lets the source go as it is, still usable.
  ASSERT_EQ(activate->DetachObject(), S_OK);
  EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
  ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, again.PutVoid()), S_OK);
  EXPECT_FALSE(SameObject(source.Get(), again.Get()));
  EXPECT_EQ(source->Shutdown(), S_OK);
  EXPECT_EQ(source.ReleaseAndCount(), 0u);
  again.Reset();
  EXPECT_EQ(activate->ShutdownObject(), S_OK);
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
    {"SourceStraightFromTheFactory",  // the factory makes only activation objects
     [](const TestPatternModule& module) {
       return ViaFactory(module, [](IClassFactory* factory) {
         Com<IUnknown> object;
         return factory->CreateInstance(nullptr, IID_IMFMediaSource, object.PutVoid());
       });
     },
     E_NOINTERFACE},
    {"NullInstance",
     [](const TestPatternModule& module) {
       return ViaFactory(module, [](IClassFactory* factory) {
         return factory->CreateInstance(nullptr, IID_IMFActivate, nullptr);
       });
     },
     E_POINTER},
};

class TestPatternComBadCall : public ::testing::TestWithParam<ComCase> {};

TEST_P(TestPatternComBadCall, GetsItsStatusAndLeavesNothingBehind) {
  MediaFoundationScope mediaFoundation;
  TestPatternModule module;
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(GetParam().call(module), GetParam().expected);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, TestPatternComBadCall, ::testing::ValuesIn(kComCases), CaseName());

// What the source and its stream answer to QueryInterface.
struct InterfaceCase {
  const char* name;
  GUID iid;
  bool onSource;
  bool onStream;

  friend void PrintTo(const InterfaceCase& row, std::ostream* out) { *out << row.name; }
};

const InterfaceCase kInterfaces[] = {
    {"MediaSource", IID_IMFMediaSource, true, false},
    {"MediaSourceEx", IID_IMFMediaSourceEx, true, false},
    {"EventGenerator", IID_IMFMediaEventGenerator, true, true},
    {"KsControl", livesource::kIidKsControl, true, false},
    {"GetService", IID_IMFGetService, true, false},
    {"Shutdown", IID_IMFShutdown, false, false},  // a media source must not have it
    {"MediaStream", IID_IMFMediaStream, false, true},
    {"MediaStream2", livesource::kIidMediaStream2, false, true},
    {"Activate", IID_IMFActivate, false, false},
};

class TestPatternInterfaces : public SourceTest,
                              public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(TestPatternInterfaces, AreExactlyTheOnesTheFrameServerUses) {
  ASSERT_NO_FATAL_FAILURE(StartIn(0));
  Com<IUnknown> object;
  EXPECT_EQ(source_->QueryInterface(GetParam().iid, object.PutVoid()),
            GetParam().onSource ? S_OK : E_NOINTERFACE);
  EXPECT_EQ(object.Get() != nullptr, GetParam().onSource);
  EXPECT_EQ(stream_->QueryInterface(GetParam().iid, object.PutVoid()),
            GetParam().onStream ? S_OK : E_NOINTERFACE);
  EXPECT_EQ(object.Get() != nullptr, GetParam().onStream);
}

INSTANTIATE_TEST_SUITE_P(Table, TestPatternInterfaces, ::testing::ValuesIn(kInterfaces),
                         CaseName());

}  // namespace
