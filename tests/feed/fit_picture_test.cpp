// Where a picture goes in an output frame: as large as fits, aspect kept,
// centred, on even pixels.
#include <gtest/gtest.h>

#include "feed/host/FrameConverter.h"

namespace {

// Each row of a table gives an input size, an output size and the rectangle FitPicture should
// return for them, and a single parameterised test compares the four fields one by one, so a
// failure shows every field that is wrong.
struct FitCase {
  const char* name;
  UINT32 inputWidth, inputHeight, outputWidth, outputHeight;
  feed::PictureRect expected;
};

void PrintTo(const FitCase& fit, std::ostream* out) {
  *out << fit.name;
}

class FitPictureTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitPictureTest, FitsCentredOnEvenPixels) {
  const FitCase& c = GetParam();
  const feed::PictureRect seen =
      feed::FitPicture(c.inputWidth, c.inputHeight, c.outputWidth, c.outputHeight);
  EXPECT_EQ(seen.left, c.expected.left);
  EXPECT_EQ(seen.top, c.expected.top);
  EXPECT_EQ(seen.width, c.expected.width);
  EXPECT_EQ(seen.height, c.expected.height);
}

// The last two rows cover sizes that would vanish. 7680x1 scaled to 640 wide is a twelfth of a
// row, yet the height is held at 2; centring gives (480 - 2) / 2 = 239, made even as 238. The
// column case does the same sideways, with 319 becoming 318.
INSTANTIATE_TEST_SUITE_P(
    Table, FitPictureTest,
    ::testing::Values(FitCase{"same_size", 1280, 720, 1280, 720, {0, 0, 1280, 720}},
                      FitCase{"same_aspect", 640, 360, 1920, 1080, {0, 0, 1920, 1080}},
                      FitCase{"narrower_4x3_in_16x9", 640, 480, 1280, 720, {160, 0, 960, 720}},
                      FitCase{"wider_16x9_in_4x3", 1920, 1080, 640, 480, {0, 60, 640, 360}},
                      FitCase{"square", 100, 100, 1280, 720, {280, 0, 720, 720}},
                      // 641 x 480 into 640 x 480: 479.25 rows, rounded to 479, made even.
                      FitCase{"odd_input", 641, 480, 640, 480, {0, 0, 640, 478}},
                      FitCase{"a_line", 7680, 1, 640, 480, {0, 238, 640, 2}},
                      FitCase{"a_column", 1, 7680, 640, 480, {318, 0, 2, 480}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

}  // namespace
