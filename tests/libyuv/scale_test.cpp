// libyuv's scalers, down and up, with and without filtering: a frame whose
// left half is red and right half blue keeps both halves, each where it was,
// away from the seam that filtering blends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "BgraFrame.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/scale.h"
#include "libyuv/scale_argb.h"

namespace yuvtest {
namespace {

// The members run blue, green, red, as the bytes lie in the frame, so red is the one with 255
// last.
constexpr Bgr kRed = {0, 0, 255};
constexpr Bgr kBlue = {255, 0, 0};
// Levels out of 255 that rounding in the conversion and the scaling may shift a sample.
constexpr int kTolerance = 2;

struct Scaling {
  const char* name;
  int source_width, source_height, width, height;
  libyuv::FilterMode filter;
};

// Every width and height here is even, before and after scaling, so the chroma planes are exactly
// half as large: 38 by 22 has chroma of 19 by 11.
const Scaling kScalings[] = {
    {"HalfBox", 128, 64, 64, 32, libyuv::kFilterBox},
    {"ThirdBilinear", 192, 96, 64, 32, libyuv::kFilterBilinear},
    {"ThreefoldBilinear", 32, 16, 96, 48, libyuv::kFilterBilinear},
    {"OddFactorNone", 100, 60, 38, 22, libyuv::kFilterNone},
    // 16:9 into 4:3 as the feed letterboxes it: the width fits, the height shrinks.
    {"HdToLetterboxBox", 1280, 720, 640, 360, libyuv::kFilterBox},
};

void PrintTo(const Scaling& scaling, std::ostream* os) {
  *os << scaling.name;
}

// Columns within this distance of the middle may blend the two halves.
int Seam(const Scaling& scaling) {
  // The division is of integers, so shrinking gives 0 and a seam of 3. Enlarging widens it, since
  // one source column then spreads over several: 32 to 96 gives 2 * (3 + 1) + 1 = 9.
  return 2 * (scaling.width / scaling.source_width + 1) + 1;
}

// Checks each sample of a plane against the colour of its half.
void ExpectHalves(const uint8_t* plane, int stride, int width, int height, int step, int left,
                  int right, int seam, const char* what) {
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Both sides are doubled to measure from pixel centres without fractions. With a width of 64
      // and a seam of 3, columns 29 to 34 are skipped: column 28 gives 7, which is not below 6. A
      // seam of 0 skips nothing.
      if (abs(2 * column + 1 - width) < 2 * seam) continue;
      const int expected = column < width / 2 ? left : right;
      const int sample = plane[row * stride + column * step];
      // The first bad sample ends the check of this plane, so a wrong half is not reported once
      // for every pixel.
      ASSERT_LE(abs(sample - expected), kTolerance)
          << what << " at " << column << "," << row << " is " << sample << ", expected "
          << expected;
    }
  }
}

class Scale : public testing::TestWithParam<Scaling> {};

TEST_P(Scale, BgraKeepsEachHalfAndItsAlpha) {
  const Scaling& s = GetParam();
  const std::vector<uint8_t> source = SplitBgra(s.source_width, s.source_height, kRed, kBlue);
  std::vector<uint8_t> scaled(static_cast<size_t>(s.width) * s.height * 4);
  ASSERT_EQ(libyuv::ARGBScale(source.data(), s.source_width * 4, s.source_width, s.source_height,
                              scaled.data(), s.width * 4, s.width, s.height, s.filter),
            0);
  // The four channels are checked as planes that start at bytes 0 to 3 and step by 4.
  const int stride = s.width * 4;
  ExpectHalves(&scaled[0], stride, s.width, s.height, 4, kRed.b, kBlue.b, Seam(s), "B");
  // Green is 0 in both halves and alpha 255, so blending cannot change them, and a seam of 0
  // checks the middle columns too.
  ExpectHalves(&scaled[1], stride, s.width, s.height, 4, 0, 0, 0, "G");
  ExpectHalves(&scaled[2], stride, s.width, s.height, 4, kRed.r, kBlue.r, Seam(s), "R");
  ExpectHalves(&scaled[3], stride, s.width, s.height, 4, 255, 255, 0, "A");
}

TEST_P(Scale, I420KeepsEachHalfInEveryPlane) {
  const Scaling& s = GetParam();
  const std::vector<uint8_t> source = SplitBgra(s.source_width, s.source_height, kRed, kBlue);
  const int chroma_width = s.source_width / 2;
  std::vector<uint8_t> y(static_cast<size_t>(s.source_width) * s.source_height);
  std::vector<uint8_t> u(static_cast<size_t>(chroma_width) * (s.source_height / 2));
  std::vector<uint8_t> v(u.size());
  ASSERT_EQ(
      libyuv::ARGBToI420(source.data(), s.source_width * 4, y.data(), s.source_width, u.data(),
                         chroma_width, v.data(), chroma_width, s.source_width, s.source_height),
      0);
  const int scaled_chroma_width = s.width / 2;
  std::vector<uint8_t> scaled_y(static_cast<size_t>(s.width) * s.height);
  std::vector<uint8_t> scaled_u(static_cast<size_t>(scaled_chroma_width) * (s.height / 2));
  std::vector<uint8_t> scaled_v(scaled_u.size());
  ASSERT_EQ(libyuv::I420Scale(y.data(), s.source_width, u.data(), chroma_width, v.data(),
                              chroma_width, s.source_width, s.source_height, scaled_y.data(),
                              s.width, scaled_u.data(), scaled_chroma_width, scaled_v.data(),
                              scaled_chroma_width, s.width, s.height, s.filter),
            0);
  // Full red is Y 81, U 90, V 240 in limited-range BT.601, and full blue is 41, 240, 110.
  ExpectHalves(scaled_y.data(), s.width, s.width, s.height, 1, 81, 41, Seam(s), "Y");
  // Chroma scales by the same ratio as luma, so the same seam serves its half width. At 48 columns
  // a seam of 9 still leaves 0 to 14 and 33 to 47 to check.
  ExpectHalves(scaled_u.data(), scaled_chroma_width, scaled_chroma_width, s.height / 2, 1, 90, 240,
               Seam(s), "U");
  ExpectHalves(scaled_v.data(), scaled_chroma_width, scaled_chroma_width, s.height / 2, 1, 240, 110,
               Seam(s), "V");
}

INSTANTIATE_TEST_SUITE_P(Scalings, Scale, testing::ValuesIn(kScalings),
                         [](const testing::TestParamInfo<Scaling>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace yuvtest
