// The feed source serves eight slots, each its own class: the feed's row of
// the registration table, and the classes and formats it serves.
#include <iterator>
#include <string>
#include <vector>

#include "FeedFixture.h"
#include "RegistrationTest.h"
#include "StreamTypeHandler.h"

namespace {

// The formats test below repeats the first entry as a binary CLSID and the doctor is given the
// second, so a change to the table has to be carried over there.
const wchar_t* const kSlots[] = {
    L"{854C0F68-5D64-4028-98A8-D88AB57BCFC0}", L"{D23B2F47-0860-460F-B3BA-F4EA58D3A629}",
    L"{9363103C-854A-4377-96FB-D9C52D7B4DFB}", L"{2F7A7989-62B7-4F66-878A-78424FBE6D48}",
    L"{5DD43435-6DA4-4474-8CA1-BF5B0F8DD0AE}", L"{3D8FA3C6-24DA-4643-ADCA-E900B7A75AB1}",
    L"{E651E076-8CBF-44ED-83CD-6747D45AEE4D}", L"{EDF97BAB-F67B-462B-8224-15D0FE8E313D}",
};

// The doctor's checks of a registered source pass for a slot.
void DoctorPassesARegisteredSlot() {
  HostLaunch doctor;
  doctor.executable = TestFolder() + L"..\\QuillmereDoctor.exe";
  doctor.arguments = {kSlots[1]};
  HostProcess run;
  ASSERT_TRUE(run.Start(doctor));
  DWORD status = 0;
  ASSERT_TRUE(run.WaitForExit(60000, &status));
  const std::string report = run.Output();
  for (const char* check : {"registration", "threading-model", "source-file", "source-architecture",
                            "source-exports", "source-dependencies", "source-download-mark"}) {
    // Looks for lines such as "ok   threading-model:", with three spaces after ok, so the doctor's
    // layout is part of what is checked. EXPECT rather than ASSERT lets one run name all the
    // checks that did not pass.
    EXPECT_NE(report.find(std::string("ok   ") + check + ":"), std::string::npos)
        << check << " in:\n"
        << report;
  }
}

// Supplies only the feed's row; the tests themselves come with RegistrationTest, which gets the
// path and the doctor's check as function pointers.
INSTANTIATE_TEST_SUITE_P(Table, RegistrationTest,
                         ::testing::Values(ServerRegistration{
                             "Feed", &FeedSourcePath,
                             std::vector<const wchar_t*>(std::begin(kSlots), std::end(kSlots)),
                             &DoctorPassesARegisteredSlot}),
                         CaseName());

TEST_F(FeedTest, ServesTheEightSlotsAndNoOtherClass) {
  for (const wchar_t* slot : kSlots) {
    CLSID clsid = {};
    ASSERT_EQ(CLSIDFromString(slot, &clsid), S_OK);
    Com<IClassFactory> factory;
    EXPECT_EQ(module_.GetClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  }
  // The test pattern's class is not the feed's.
  const CLSID other = {
      0xA1E71D4A, 0x1741, 0x4817, {0xB4, 0xAE, 0xD6, 0xC5, 0xF2, 0xE4, 0x47, 0xA6}};
  Com<IClassFactory> factory;
  // The exact code matters: a COM caller takes it to mean that this module does not have the
  // class.
  EXPECT_EQ(module_.GetClassObject(other, IID_IClassFactory, factory.PutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
}

// No feed host is started here, so the list holds just the standard types. With a feed running its
// own size comes first, as the media session test counts on.
TEST_F(FeedTest, OffersSixFormatsAt30FpsWith720pNv12FirstAndBt601LimitedRange) {
  SlotConsumer consumer(
      module_, {0x854C0F68, 0x5D64, 0x4028, {0x98, 0xA8, 0xD8, 0x8A, 0xB5, 0x7B, 0xCF, 0xC0}});
  ASSERT_EQ(consumer.Status(), S_OK);
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(consumer.Source()->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  Com<IMFMediaTypeHandler> handler;
  ASSERT_EQ(StreamTypeHandler(descriptor.Get(), nullptr, handler.Put()), S_OK);
  // In the order the source must list them, since the loop matches by index. The two halves
  // differ: NV12 leads with 1280x720, YUY2 with 1920x1080.
  const struct {
    GUID subtype;
    UINT32 width, height;
  } expected[] = {
      {MFVideoFormat_NV12, 1280, 720}, {MFVideoFormat_NV12, 1920, 1080},
      {MFVideoFormat_NV12, 640, 480},  {MFVideoFormat_YUY2, 1920, 1080},
      {MFVideoFormat_YUY2, 1280, 720}, {MFVideoFormat_YUY2, 640, 480},
  };
  DWORD count = 0;
  ASSERT_EQ(handler->GetMediaTypeCount(&count), S_OK);
  // Stops the test on any other count, because the loop below indexes the six expected rows with
  // it.
  ASSERT_EQ(count, 6u);
  for (DWORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    Com<IMFMediaType> type;
    ASSERT_EQ(handler->GetMediaTypeByIndex(i, type.Put()), S_OK);
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, expected[i].subtype);
    EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, expected[i].width);
    EXPECT_EQ(height, expected[i].height);
    EXPECT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
    // Compares the ratio without dividing: 30/1 and 60/2 both pass, while 30000/1001 fails, as 30
    // * 1001 is 30030.
    EXPECT_EQ(numerator, 30u * denominator);
    // The 0 is what comes back when the attribute is missing. It stands for an unknown matrix, and
    // below for an unknown range, so a type that leaves either out fails.
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_YUV_MATRIX, 0),
              static_cast<UINT32>(MFVideoTransferMatrix_BT601));
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_VIDEO_NOMINAL_RANGE, 0),
              static_cast<UINT32>(MFNominalRange_16_235));
  }
  Com<IMFMediaType> current;
  // Read before anything is selected, so this is the default a consumer gets if it makes no
  // choice.
  ASSERT_EQ(handler->GetCurrentMediaType(current.Put()), S_OK);
  UINT32 width = 0, height = 0;
  EXPECT_EQ(MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
  EXPECT_EQ(width, 1280u);
}

}  // namespace
