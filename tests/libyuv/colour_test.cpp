// Solid BGRA frames through libyuv's conversions come out at the BT.601
// limited-range values the feed's media types declare, in every sample.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "BgraFrame.h"
#include "libyuv/convert.h"
#include "libyuv/convert_from_argb.h"

namespace yuvtest {
namespace {

// Not a multiple of the SIMD rows' 16 or 32 pixels, so that the tail of each
// row goes through the C code and the rest through SIMD.
constexpr int kWidth = 70;
// Both sides are even, so halving them for chroma loses nothing: 35 by 25 samples.
constexpr int kHeight = 50;
constexpr int kTolerance = 2;

struct Colour {
  const char* name;
  Bgr bgr;
  int y, u, v;
};

// Bgr lists blue first, so red is {0, 0, 255}.
const Colour kColours[] = {
    {"Red", {0, 0, 255}, 81, 90, 240},         {"Green", {0, 255, 0}, 145, 54, 34},
    {"Blue", {255, 0, 0}, 41, 240, 110},       {"Black", {0, 0, 0}, 16, 128, 128},
    {"White", {255, 255, 255}, 235, 128, 128},
};

struct Planes {
  std::vector<uint8_t> y, u, v;
};

// Each conversion gives the planes apart, so that one check serves both.
using Conversion = bool (*)(const std::vector<uint8_t>& bgra, Planes* planes);

// NV12 holds U and V as alternating bytes, so a chroma row is 35 pairs, or 70 bytes, and its
// stride equals kWidth. The pairs are then split into u and v by appending, which requires both to
// be empty on entry.
bool ToNv12(const std::vector<uint8_t>& bgra, Planes* planes) {
  planes->y.resize(kWidth * kHeight);
  std::vector<uint8_t> uv(kWidth * (kHeight / 2));
  if (libyuv::ARGBToNV12(bgra.data(), kWidth * 4, planes->y.data(), kWidth, uv.data(), kWidth,
                         kWidth, kHeight) != 0) {
    return false;
  }
  for (size_t i = 0; i < uv.size(); i += 2) {
    planes->u.push_back(uv[i]);
    planes->v.push_back(uv[i + 1]);
  }
  return true;
}

// I420 already has separate planes of 35 * 25 = 875 samples each, with a stride of half the width.
// libyuv returns 0 on success.
bool ToI420(const std::vector<uint8_t>& bgra, Planes* planes) {
  planes->y.resize(kWidth * kHeight);
  planes->u.resize((kWidth / 2) * (kHeight / 2));
  planes->v.resize(planes->u.size());
  return libyuv::ARGBToI420(bgra.data(), kWidth * 4, planes->y.data(), kWidth, planes->u.data(),
                            kWidth / 2, planes->v.data(), kWidth / 2, kWidth, kHeight) == 0;
}

struct Target {
  const char* name;
  Conversion convert;
};

const Target kTargets[] = {{"NV12", ToNv12}, {"I420", ToI420}};

void PrintTo(const Colour& colour, std::ostream* os) {
  *os << colour.name;
}
void PrintTo(const Target& target, std::ostream* os) {
  *os << target.name;
}

// A failed ASSERT leaves this helper but not the test that called it, so the other planes are
// still checked.
void ExpectPlane(const std::vector<uint8_t>& plane, size_t samples, int expected,
                 const char* what) {
  // Checked first, because an empty plane would pass the loop below without a single comparison.
  ASSERT_EQ(plane.size(), samples) << what;
  for (size_t i = 0; i < plane.size(); ++i) {
    // The byte is promoted to int before the subtraction, so a sample below the expected value
    // gives a negative difference and does not wrap.
    ASSERT_LE(abs(plane[i] - expected), kTolerance)
        << what << " sample " << i << " is " << int{plane[i]} << ", expected " << expected;
  }
}

class SolidColour : public testing::TestWithParam<std::tuple<Colour, Target>> {};

TEST_P(SolidColour, EverySampleAtItsBt601LimitedValue) {
  const auto& [colour, target] = GetParam();
  Planes planes;
  ASSERT_TRUE(target.convert(SolidBgra(kWidth, kHeight, colour.bgr), &planes));
  const size_t chroma = (kWidth / 2) * (kHeight / 2);
  ExpectPlane(planes.y, kWidth * kHeight, colour.y, "Y");
  ExpectPlane(planes.u, chroma, colour.u, "U");
  ExpectPlane(planes.v, chroma, colour.v, "V");
}

// Five colours by two conversions make ten tests, named like RedToNV12.
INSTANTIATE_TEST_SUITE_P(Conversions, SolidColour,
                         testing::Combine(testing::ValuesIn(kColours), testing::ValuesIn(kTargets)),
                         [](const testing::TestParamInfo<SolidColour::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "To" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace yuvtest
