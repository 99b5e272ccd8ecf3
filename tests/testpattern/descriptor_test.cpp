// What the frame server reads when it publishes the source, without ever
// starting it: the presentation descriptor, the stream's attributes, each
// media type attribute by attribute, and the answers to what the source
// does not support.
#include <functional>
#include <initializer_list>
#include <vector>

#include "StreamTypeHandler.h"
#include "TestPatternModule.h"

namespace {

using namespace livesource;

// Media Foundation keeps a size or a ratio as two 32-bit halves of one UINT64 attribute, width or
// numerator on top. Pack(1280, 720) gives 0x00000500000002D0. The cast binds before the shift:
// shifting a 32-bit value by 32 would be undefined.
constexpr UINT64 Pack(UINT32 high, UINT32 low) {
  return static_cast<UINT64>(high) << 32 | low;
}

// Runs once on the stream descriptor and once on the store from GetStreamAttributes, so both must
// give the same four values. The count is read only to see that the call succeeds, so further
// attributes do not fail the check. A failed ASSERT here leaves this function, not the test that
// called it.
void ExpectStreamAttributes(IMFAttributes* attributes) {
  UINT32 count = 0;
  ASSERT_EQ(attributes->GetCount(&count), S_OK);
  GUID category = GUID_NULL;
  EXPECT_EQ(attributes->GetGUID(kStreamCategory, &category), S_OK);
  EXPECT_EQ(category, kPinNameVideoCapture);
  // 99 is none of the values expected below, so a getter that reports success without writing
  // cannot pass for stream id 0.
  UINT32 value = 99;
  EXPECT_EQ(attributes->GetUINT32(kStreamIdAttribute, &value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(attributes->GetUINT32(kFrameServerShared, &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(attributes->GetUINT32(kFrameSourceTypes, &value), S_OK);
  EXPECT_EQ(value, 1u);  // colour
}

using DescriptorTest = SourceTest;

TEST_F(DescriptorTest, OneSelectedLiveVideoStreamWithTheFrameServersAttributes) {
  DWORD characteristics = 0;
  ASSERT_EQ(source_->GetCharacteristics(&characteristics), S_OK);
  // Compared as a whole rather than bit by bit: a source that also claimed it could pause or seek
  // would fail here.
  EXPECT_EQ(characteristics, static_cast<DWORD>(MFMEDIASOURCE_IS_LIVE));

  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(descriptor->GetStreamDescriptorCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  BOOL selected = FALSE;
  Com<IMFStreamDescriptor> stream;
  // The stream has to come already selected, since callers hand this descriptor straight to Start
  // without calling SelectStream.
  ASSERT_EQ(descriptor->GetStreamDescriptorByIndex(0, &selected, stream.Put()), S_OK);
  EXPECT_TRUE(selected);
  DWORD id = 99;
  ASSERT_EQ(stream->GetStreamIdentifier(&id), S_OK);
  EXPECT_EQ(id, 0u);
  {
    SCOPED_TRACE("on the stream descriptor");
    ExpectStreamAttributes(stream.Get());
  }
  Com<IMFAttributes> attributes;
  ASSERT_EQ(source_->GetStreamAttributes(0, attributes.Put()), S_OK);
  {
    SCOPED_TRACE("from GetStreamAttributes");
    ExpectStreamAttributes(attributes.Get());
  }
  ASSERT_EQ(source_->GetSourceAttributes(attributes.Put()), S_OK);

  Com<IMFMediaTypeHandler> handler;
  ASSERT_EQ(stream->GetMediaTypeHandler(handler.Put()), S_OK);
  GUID major = GUID_NULL;
  ASSERT_EQ(handler->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);
  // The four types are the rows of kTypes, at indexes 0 to 3. A format added to the source needs a
  // new row there and a new count here.
  ASSERT_EQ(handler->GetMediaTypeCount(&count), S_OK);
  EXPECT_EQ(count, 4u);
  Com<IMFMediaType> current;
  Com<IMFMediaType> first;
  ASSERT_EQ(handler->GetCurrentMediaType(current.Put()), S_OK);
  ASSERT_EQ(handler->GetMediaTypeByIndex(0, first.Put()), S_OK);
  DWORD flags = 0;
  // IsEqual answers S_FALSE, which is a success code, when the types differ, and tells in the
  // flags which parts agree. Only a comparison with S_OK proves the two types equal.
  EXPECT_EQ(current->IsEqual(first.Get(), &flags), S_OK) << "the first type is current";
}

// One offered format, found by its index in the type handler. For NV12 the stride is the width, at
// one luma byte a pixel, and the frame takes stride * height * 3 / 2 bytes: 1280 * 720 * 3 / 2 =
// 1382400. For YUY2 the stride is twice the width and the frame takes stride * height: 2560 * 720
// = 1843200.
struct TypeCase {
  const char* name;
  DWORD index;
  GUID subtype;
  UINT32 width, height, stride, bytes;

  // GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
  // instead of the struct's raw bytes.
  friend void PrintTo(const TypeCase& row, std::ostream* out) { *out << row.name; }
};

// Every attribute each offered media type carries, and nothing else.
const TypeCase kTypes[] = {
    {"Nv12_1280x720", 0, MFVideoFormat_NV12, 1280, 720, 1280, 1382400},
    {"Nv12_640x480", 1, MFVideoFormat_NV12, 640, 480, 640, 460800},
    {"Yuy2_1280x720", 2, MFVideoFormat_YUY2, 1280, 720, 2560, 1843200},
    {"Yuy2_640x480", 3, MFVideoFormat_YUY2, 640, 480, 1280, 614400},
};

class MediaTypeTest : public SourceTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MediaTypeTest, CarriesEveryAttributeOfTheFormat) {
  const TypeCase& expected = GetParam();
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  Com<IMFMediaTypeHandler> handler;
  ASSERT_EQ(StreamTypeHandler(descriptor.Get(), nullptr, handler.Put()), S_OK);
  Com<IMFMediaType> type;
  ASSERT_EQ(handler->GetMediaTypeByIndex(expected.index, type.Put()), S_OK);

  UINT32 count = 0;
  ASSERT_EQ(type->GetCount(&count), S_OK);
  // Twelve is the number of attributes read one by one below. The count and the reads together
  // prove that the type carries these and no other, so an attribute added to the source's types
  // needs both a new check and a new count.
  EXPECT_EQ(count, 12u);
  GUID guid = GUID_NULL;
  EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &guid), S_OK);
  EXPECT_EQ(guid, MFMediaType_Video);
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &guid), S_OK);
  EXPECT_EQ(guid, expected.subtype);
  UINT64 pair = 0;
  EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &pair), S_OK);
  EXPECT_EQ(pair, Pack(expected.width, expected.height));
  EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_RATE, &pair), S_OK);
  EXPECT_EQ(pair, Pack(30, 1));
  EXPECT_EQ(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &pair), S_OK);
  EXPECT_EQ(pair, Pack(1, 1));
  UINT32 value = 0;
  EXPECT_EQ(type->GetUINT32(MF_MT_INTERLACE_MODE, &value), S_OK);
  EXPECT_EQ(value, static_cast<UINT32>(MFVideoInterlace_Progressive));
  EXPECT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value), S_OK);
  // The attribute keeps a signed stride in an unsigned slot. A positive one, as here, means that
  // the rows run from top to bottom in memory.
  EXPECT_EQ(value, expected.stride);
  // The pattern's values are BT.601 studio range, and the type says so.
  EXPECT_EQ(type->GetUINT32(MF_MT_YUV_MATRIX, &value), S_OK);
  EXPECT_EQ(value, 2u);  // MFVideoTransferMatrix_BT601
  EXPECT_EQ(type->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &value), S_OK);
  EXPECT_EQ(value, 2u);  // MFNominalRange_16_235
  EXPECT_EQ(type->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(type->GetUINT32(MF_MT_FIXED_SIZE_SAMPLES, &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(type->GetUINT32(MF_MT_SAMPLE_SIZE, &value), S_OK);
  EXPECT_EQ(value, expected.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, MediaTypeTest, ::testing::ValuesIn(kTypes), CaseName());

// What the source does not support, and calls it must refuse.
struct RefusalCase {
  const char* name;
  // Makes the call under test and returns its status. A setup step that fails returns its own
  // status the same way, so it shows up as a mismatch with the expected one.
  std::function<HRESULT(IMFMediaSourceEx*)> call;
  HRESULT expected;

  friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

// Fetches the source's IKsControl, builds one request and passes both to the call, whose status it
// returns. The request lives on this stack frame, so a call may use it only until it returns.
HRESULT AskKs(IMFMediaSourceEx* source,
              const std::function<HRESULT(IKsControl*, KSIDENTIFIER*)>& call) {
  Com<IKsControl> control;
  HRESULT hr = source->QueryInterface(livesource::kIidKsControl, control.PutVoid());
  if (FAILED(hr)) return hr;
  // A camera control set the source does not handle.
  KSIDENTIFIER request = {};
  request.Set = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
  request.Id = 0;
  request.Flags = 1;  // get
  return call(control.Get(), &request);
}

// Starts at a position of the type given, which a live source cannot seek to.
HRESULT StartAt(IMFMediaSourceEx* source, VARTYPE type) {
  Com<IMFPresentationDescriptor> descriptor;
  HRESULT hr = source->CreatePresentationDescriptor(descriptor.Put());
  // PropVariantClear would free a VT_LPWSTR with CoTaskMemFree, which must not happen to an array
  // on the stack.
  wchar_t zero[] = L"0";
  PROPVARIANT position;
  PropVariantInit(&position);
  // Only the type tag changes. PropVariantInit has zeroed the rest, so VT_UI8 stands for position
  // 0, and it is the type, not a distant position, that gets the start refused.
  position.vt = type;
  if (type == VT_LPWSTR) position.pwszVal = zero;  // not cleared: the test's own
  if (SUCCEEDED(hr)) hr = source->Start(descriptor.Get(), nullptr, &position);
  return hr;
}

// Starts with a presentation descriptor of the test's own, one selected
// stream for each id given, each offering the source's first format.
HRESULT StartWithStreams(IMFMediaSourceEx* source, std::initializer_list<DWORD> ids) {
  Com<IMFMediaType> type;
  HRESULT hr = CreateMediaType({PixelLayout::Nv12, 1280, 720}, type.Put());
  // Raw pointers, because MFCreatePresentationDescriptor takes a plain array of them. Each entry
  // owns one reference until the release loop below.
  std::vector<IMFStreamDescriptor*> streams;
  for (DWORD id : ids) {
    IMFStreamDescriptor* stream = nullptr;
    IMFMediaType* types[] = {type.Get()};
    if (SUCCEEDED(hr)) hr = MFCreateStreamDescriptor(id, 1, types, &stream);
    // Only a descriptor that was really created goes in, so the array holds no null. After one
    // failure hr stays failed and the remaining ids are skipped.
    if (SUCCEEDED(hr)) streams.push_back(stream);
  }
  Com<IMFPresentationDescriptor> descriptor;
  if (SUCCEEDED(hr)) {
    hr = MFCreatePresentationDescriptor(static_cast<DWORD>(streams.size()), streams.data(),
                                        descriptor.Put());
  }
  // Streams of a new presentation descriptor begin deselected. SelectStream takes an index, not an
  // id: for ids {1} the only stream is selected as index 0.
  for (DWORD i = 0; i < streams.size() && SUCCEEDED(hr); ++i) hr = descriptor->SelectStream(i);
  // Runs after success and failure alike. The presentation descriptor holds references of its own,
  // so the streams outlive this loop for the Start below.
  for (IMFStreamDescriptor* stream : streams) stream->Release();
  if (SUCCEEDED(hr)) hr = source->Start(descriptor.Get(), nullptr, nullptr);
  return hr;
}

const RefusalCase kRefusals[] = {
    {"KsPropertyOfAnUnknownSet",
     [](IMFMediaSourceEx* source) {
       return AskKs(source, [](IKsControl* control, KSIDENTIFIER* request) {
         // The request and the buffer are complete and of plausible size, which leaves the unknown
         // set as the reason for the refusal.
         LONG data = 0;
         ULONG written = 0;
         return control->KsProperty(request, sizeof *request, &data, sizeof data, &written);
       });
     },
     HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
    {"KsPropertySizeProbe",
     [](IMFMediaSourceEx* source) {
       return AskKs(source, [](IKsControl* control, KSIDENTIFIER* request) {
         ULONG written = 0;
         // A null buffer of zero bytes is how a caller asks for a property's size. For an unknown
         // set there is no size to give, and the status is the same as for a full read.
         return control->KsProperty(request, sizeof *request, nullptr, 0, &written);
       });
     },
     HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
    {"KsMethod",
     [](IMFMediaSourceEx* source) {
       return AskKs(source, [](IKsControl* control, KSIDENTIFIER* request) {
         ULONG written = 0;
         return control->KsMethod(request, sizeof *request, nullptr, 0, &written);
       });
     },
     HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
    {"KsEvent",
     [](IMFMediaSourceEx* source) {
       return AskKs(source, [](IKsControl* control, KSIDENTIFIER* request) {
         ULONG written = 0;
         return control->KsEvent(request, sizeof *request, nullptr, 0, &written);
       });
     },
     HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
    {"KsEventDisable",  // a null event disables one: nothing to do, and no failure
     [](IMFMediaSourceEx* source) {
       return AskKs(source, [](IKsControl* control, KSIDENTIFIER*) {
         KSEVENTDATA data = {};
         ULONG written = 0;
         return control->KsEvent(nullptr, 0, &data, sizeof data, &written);
       });
     },
     S_OK},
    {"KsPropertyWithoutARequest",
     [](IMFMediaSourceEx* source) {
       return AskKs(source, [](IKsControl* control, KSIDENTIFIER*) {
         ULONG written = 0;
         // Without a request there is no set to look up, so the expected status is the one for a
         // bad argument, not for a missing set.
         return control->KsProperty(nullptr, 0, nullptr, 0, &written);
       });
     },
     E_INVALIDARG},
    {"Service",
     [](IMFMediaSourceEx* source) {
       Com<IMFGetService> services;
       HRESULT hr = source->QueryInterface(IID_IMFGetService, services.PutVoid());
       Com<IUnknown> object;
       // The source must offer IMFGetService even though this service is refused. Were the
       // interface missing, the status of QueryInterface would come back and fail the case.
       if (SUCCEEDED(hr))
         hr = services->GetService(MF_RATE_CONTROL_SERVICE, IID_IUnknown, object.PutVoid());
       return hr;
     },
     MF_E_UNSUPPORTED_SERVICE},
    {"ServiceIntoNull",
     [](IMFMediaSourceEx* source) {
       Com<IMFGetService> services;
       HRESULT hr = source->QueryInterface(IID_IMFGetService, services.PutVoid());
       // Both the service and the pointer are unacceptable here. E_POINTER as the expected status
       // fixes which is reported.
       if (SUCCEEDED(hr)) hr = services->GetService(MF_RATE_CONTROL_SERVICE, IID_IUnknown, nullptr);
       return hr;
     },
     E_POINTER},
    {"UnknownStreamAttributes",
     [](IMFMediaSourceEx* source) {
       Com<IMFAttributes> attributes;
       // The only stream has id 0, so 1 is the nearest id that does not exist.
       return source->GetStreamAttributes(1, attributes.Put());
     },
     MF_E_INVALIDSTREAMNUMBER},
    {"StreamAttributesIntoNull",
     [](IMFMediaSourceEx* source) { return source->GetStreamAttributes(0, nullptr); }, E_POINTER},
    {"SourceAttributesIntoNull",
     [](IMFMediaSourceEx* source) { return source->GetSourceAttributes(nullptr); }, E_POINTER},
    {"CharacteristicsIntoNull",
     [](IMFMediaSourceEx* source) { return source->GetCharacteristics(nullptr); }, E_POINTER},
    {"PresentationDescriptorIntoNull",
     [](IMFMediaSourceEx* source) { return source->CreatePresentationDescriptor(nullptr); },
     E_POINTER},
    {"Pause", [](IMFMediaSourceEx* source) { return source->Pause(); },
     MF_E_INVALID_STATE_TRANSITION},
    {"StartWithoutADescriptor",
     [](IMFMediaSourceEx* source) { return source->Start(nullptr, nullptr, nullptr); },
     E_INVALIDARG},
    {"StartInAnotherTimeFormat",
     [](IMFMediaSourceEx* source) {
       Com<IMFPresentationDescriptor> descriptor;
       HRESULT hr = source->CreatePresentationDescriptor(descriptor.Put());
       // A null format pointer or GUID_NULL means 100 ns units. This made-up GUID is neither, and
       // the descriptor is the source's own, so only the format is at issue.
       const GUID frames = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
       if (SUCCEEDED(hr)) hr = source->Start(descriptor.Get(), &frames, nullptr);
       return hr;
     },
     MF_E_UNSUPPORTED_TIME_FORMAT},
    {"StartAtAnUnsignedPosition", [](IMFMediaSourceEx* source) { return StartAt(source, VT_UI8); },
     MF_E_UNSUPPORTED_TIME_FORMAT},
    {"StartAtAStringPosition", [](IMFMediaSourceEx* source) { return StartAt(source, VT_LPWSTR); },
     MF_E_UNSUPPORTED_TIME_FORMAT},
    {"StartWithTwoStreams",
     [](IMFMediaSourceEx* source) {
       // Id 0 is valid and id 1 is not, yet the expected status is E_INVALIDARG rather than the
       // one for a bad stream number: too many streams counts before a wrong id. The next case
       // sends id 1 alone to get the other status.
       return StartWithStreams(source, {0, 1});
     },
     E_INVALIDARG},
    {"StartWithAnotherStreamId",
     [](IMFMediaSourceEx* source) { return StartWithStreams(source, {1}); },
     MF_E_INVALIDSTREAMNUMBER},
    {"StartInATypeNotOffered",
     [](IMFMediaSourceEx* source) {
       Com<IMFPresentationDescriptor> descriptor;
       Com<IMFMediaTypeHandler> handler;
       Com<IMFMediaType> type;
       HRESULT hr = source->CreatePresentationDescriptor(descriptor.Put());
       if (SUCCEEDED(hr)) hr = StreamTypeHandler(descriptor.Get(), nullptr, handler.Put());
       // A well-formed NV12 type, but at a size that is not among the four in kTypes.
       if (SUCCEEDED(hr)) hr = CreateMediaType({PixelLayout::Nv12, 320, 240}, type.Put());
       // The handler belongs to the descriptor's stream, so the type set here travels with the
       // descriptor to Start.
       if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(type.Get());
       if (SUCCEEDED(hr)) hr = source->Start(descriptor.Get(), nullptr, nullptr);
       return hr;
     },
     MF_E_INVALIDMEDIATYPE},
};

class RefusalTest : public SourceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, GetsTheDocumentedStatus) {
  EXPECT_EQ(GetParam().call(source_.Get()), GetParam().expected);
  // Nothing started: the source's queue holds no event.
  Com<IMFMediaEvent> event;
  // The no-wait flag matters, as a plain GetEvent would block on an empty queue. The expected
  // status also shows that the refused call did not shut the source down, which would give
  // MF_E_SHUTDOWN.
  EXPECT_EQ(source_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(kRefusals), CaseName());

}  // namespace
