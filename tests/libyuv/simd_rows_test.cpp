// libyuv is built with its x86 rows, and they give what its C rows give.
// Calling the SSSE3 and AVX2 rows by name makes the link fail should the
// library be built without them; the CPU picks which of them can run here.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "BgraFrame.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/cpu_id.h"
#include "libyuv/row.h"

namespace yuvtest {
namespace {

constexpr int kWidth = 64;  // a whole number of every row's 16 or 32 pixels

// The MinGW and clang builds must have them; Visual C++ on x64 has none of
// these rows in libyuv, which is libyuv's choice.
#if defined(__GNUC__) && defined(__x86_64__) && \
    !(defined(HAS_ARGBTOYROW_AVX2) && defined(HAS_ARGBTOUVROW_AVX2))
#error "libyuv's x86 rows are off in this build"
#endif

#if defined(HAS_ARGBTOYROW_SSSE3) && defined(HAS_ARGBTOUVROW_SSSE3)

struct Rows {
  const char* name;
  int cpu_flag;
  void (*to_y)(const uint8_t* bgra, uint8_t* y, int width);
  void (*to_uv)(const uint8_t* bgra, int stride, uint8_t* u, uint8_t* v, int width);
};

const Rows kRows[] = {
    {"SSSE3", libyuv::kCpuHasSSSE3, libyuv::ARGBToYRow_SSSE3, libyuv::ARGBToUVRow_SSSE3},
#if defined(HAS_ARGBTOYROW_AVX2) && defined(HAS_ARGBTOUVROW_AVX2)
    {"AVX2", libyuv::kCpuHasAVX2, libyuv::ARGBToYRow_AVX2, libyuv::ARGBToUVRow_AVX2},
#endif
};

void PrintTo(const Rows& rows, std::ostream* os) {
  *os << rows.name;
}

class SimdRows : public testing::TestWithParam<Rows> {};

TEST_P(SimdRows, GiveWhatTheCRowsGive) {
  const Rows& rows = GetParam();
  if (!libyuv::TestCpuFlag(rows.cpu_flag)) {
    GTEST_SKIP() << "this CPU has no " << rows.name;
  }
  // Two rows, since a chroma row averages a pair.
  const std::vector<uint8_t> bgra = NoiseBgra(kWidth, 2);
  std::vector<uint8_t> y(kWidth), expected_y(kWidth);
  rows.to_y(bgra.data(), y.data(), kWidth);
  libyuv::ARGBToYRow_C(bgra.data(), expected_y.data(), kWidth);
  EXPECT_EQ(y, expected_y);

  std::vector<uint8_t> u(kWidth / 2), v(kWidth / 2), expected_u(kWidth / 2), expected_v(kWidth / 2);
  rows.to_uv(bgra.data(), kWidth * 4, u.data(), v.data(), kWidth);
  libyuv::ARGBToUVRow_C(bgra.data(), kWidth * 4, expected_u.data(), expected_v.data(), kWidth);
  EXPECT_EQ(u, expected_u);
  EXPECT_EQ(v, expected_v);
}

INSTANTIATE_TEST_SUITE_P(Rows, SimdRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Rows>& info) {
                           return std::string(info.param.name);
                         });

#endif

// A whole frame, of a width with a tail the SIMD rows leave to C, converts
// to the same NV12 with the CPU's paths as with the C code alone.
TEST(SimdFrame, Nv12AsTheCCodeGivesIt) {
  libyuv::SetCpuFlags(0);  // detected again at the next call
  if (!libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) {
    GTEST_SKIP() << "this CPU has no SSSE3, so no SIMD path to compare";
  }
  constexpr int kFrameWidth = 1918, kFrameHeight = 6;
  const std::vector<uint8_t> bgra = NoiseBgra(kFrameWidth, kFrameHeight);
  std::vector<uint8_t> nv12[2];
  for (int c_only = 0; c_only < 2; ++c_only) {
    // Only the "detected" bit: every SIMD path off.
    if (c_only) libyuv::SetCpuFlags(libyuv::kCpuInitialized);
    nv12[c_only].resize(kFrameWidth * kFrameHeight * 3 / 2);
    uint8_t* uv = nv12[c_only].data() + kFrameWidth * kFrameHeight;
    ASSERT_EQ(libyuv::ARGBToNV12(bgra.data(), kFrameWidth * 4, nv12[c_only].data(), kFrameWidth, uv,
                                 kFrameWidth, kFrameWidth, kFrameHeight),
              0);
  }
  libyuv::SetCpuFlags(0);
  EXPECT_EQ(nv12[0], nv12[1]);
}

}  // namespace
}  // namespace yuvtest
