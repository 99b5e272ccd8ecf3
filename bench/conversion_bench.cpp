// The feed's conversion, measured on one core: a 1920x1080 BGRA frame to
// NV12 with libyuv as built here (its SIMD rows as the CPU allows), the same
// with its C rows alone, and a memcpy of the same frame beside them as the
// floor that no conversion of every byte can beat.
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "Timing.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/cpu_id.h"
#include "libyuv/version.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kBgraBytes = size_t{kWidth} * kHeight * 4;
constexpr double kSecondsEach = 2.0;
constexpr int kWarmups = 10;

void PrintRow(const char* work, double fps) {
  printf("| %-30s | %10.0f | %12.3f |\n", work, fps, 1000.0 / fps);
}

}  // namespace

int main() {
  SetThreadAffinityMask(GetCurrentThread(), 1);
  std::vector<uint8_t> bgra(kBgraBytes);
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  std::vector<uint8_t> nv12(size_t{kWidth} * kHeight * 3 / 2);
  std::vector<uint8_t> copy(kBgraBytes);
  uint8_t* const y = nv12.data();
  uint8_t* const uv = y + size_t{kWidth} * kHeight;
  const auto convert = [&] {
    return libyuv::ARGBToNV12(bgra.data(), kWidth * 4, y, kWidth, uv, kWidth, kWidth, kHeight) == 0;
  };

  const bool avx2 = libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0;
  const bool ssse3 = libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0;
  const char* simd = avx2 ? "AVX2" : ssse3 ? "SSSE3" : "none";
  printf("Conversion of one %dx%d BGRA frame (%zu bytes), libyuv %d, one thread on one core\n\n",
         kWidth, kHeight, kBgraBytes, LIBYUV_VERSION);
  printf("| %-30s | %10s | %12s |\n", "work", "frames/s", "ms per frame");
  printf("|%s|%s:|%s:|\n", "--------------------------------", "-----------", "-------------");

  const double simd_fps = RunsPerSecond(kSecondsEach, kWarmups, convert);
  libyuv::SetCpuFlags(libyuv::kCpuInitialized);  // every SIMD path off
  const double c_fps = RunsPerSecond(kSecondsEach, kWarmups, convert);
  libyuv::SetCpuFlags(0);  // detected again at the next call
  const double copy_fps = RunsPerSecond(kSecondsEach, kWarmups, [&] {
    memcpy(copy.data(), bgra.data(), kBgraBytes);
    return copy[kBgraBytes - 1] == bgra[kBgraBytes - 1];
  });
  if (simd_fps < 0 || c_fps < 0 || copy_fps < 0) {
    fprintf(stderr, "ARGBToNV12 failed\n");
    return 1;
  }
  char label[48];
  snprintf(label, sizeof label, "BGRA to NV12, SIMD (%s)", simd);
  PrintRow(label, simd_fps);
  PrintRow("BGRA to NV12, C rows only", c_fps);
  PrintRow("memcpy of the BGRA frame", copy_fps);
  printf("\nconversion to NV12: %.0f frames/s on one core; memcpy of the frame: %.0f frames/s\n",
         simd_fps, copy_fps);
  return 0;
}
