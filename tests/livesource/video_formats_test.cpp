// Which offered format a consumer's media type names: its subtype, its
// size, and its rate when it names one, judged as a ratio.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>

#include "CaseName.h"
#include "Com.h"
#include "MediaFoundationScope.h"
#include "VideoFormats.h"

namespace {

using livesource::PixelLayout;
using livesource::VideoFormat;

// The same size at two rates, the higher first, as a feed offers it.
const VideoFormat kOffered[] = {
    {PixelLayout::Nv12, 1280, 720, 60},
    {PixelLayout::Nv12, 1280, 720, 30},
    {PixelLayout::Yuy2, 640, 480, 30},
};

struct FindCase {
  const char* name;
  GUID subtype;
  UINT32 width, height;
  bool rated;
  UINT32 numerator, denominator;
  int found;  // the index in kOffered, or -1 for MF_E_INVALIDMEDIATYPE
};

void PrintTo(const FindCase& row, std::ostream* out) {
  *out << row.name;
}

const FindCase kFindCases[] = {
    {"rate_60", MFVideoFormat_NV12, 1280, 720, true, 60, 1, 0},
    {"rate_30", MFVideoFormat_NV12, 1280, 720, true, 30, 1, 1},
    // No rate takes the first offered at its size.
    {"no_rate_takes_the_first", MFVideoFormat_NV12, 1280, 720, false, 0, 0, 0},
    {"no_rate_yuy2", MFVideoFormat_YUY2, 640, 480, false, 0, 0, 2},
    // A ratio, not its parts: 60/2 is 30, and 30000/1001 (29.97) and
    // 60000/1001 are neither 30 nor 60.
    {"rate_60_over_2_is_30", MFVideoFormat_NV12, 1280, 720, true, 60, 2, 1},
    {"rate_120_over_2_is_60", MFVideoFormat_NV12, 1280, 720, true, 120, 2, 0},
    {"rate_30000_over_1001_is_not_30", MFVideoFormat_NV12, 1280, 720, true, 30000, 1001, -1},
    {"rate_60000_over_1001_is_not_60", MFVideoFormat_NV12, 1280, 720, true, 60000, 1001, -1},
    {"rate_not_offered", MFVideoFormat_YUY2, 640, 480, true, 60, 1, -1},
    {"size_not_offered", MFVideoFormat_NV12, 640, 480, true, 30, 1, -1},
    {"subtype_not_offered", MFVideoFormat_YUY2, 1280, 720, false, 0, 0, -1},
};

class FindFormatTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFormatTest, NamesTheOfferedFormatOrNone) {
  MediaFoundationScope mediaFoundation;
  ASSERT_EQ(mediaFoundation.Status(), S_OK);
  const FindCase& row = GetParam();
  Com<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
  ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  ASSERT_EQ(type->SetGUID(MF_MT_SUBTYPE, row.subtype), S_OK);
  ASSERT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, row.width, row.height), S_OK);
  if (row.rated) {
    ASSERT_EQ(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, row.numerator, row.denominator),
              S_OK);
  }
  VideoFormat found = {PixelLayout::Nv12, 0, 0, 0};
  const HRESULT hr = livesource::FindFormat(type.Get(), kOffered, 3, &found);
  if (row.found < 0) {
    EXPECT_EQ(hr, MF_E_INVALIDMEDIATYPE);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(found == kOffered[row.found])
      << "found " << found.width << "x" << found.height << "@" << found.fps;
}

INSTANTIATE_TEST_SUITE_P(Table, FindFormatTest, ::testing::ValuesIn(kFindCases), CaseName());

}  // namespace
