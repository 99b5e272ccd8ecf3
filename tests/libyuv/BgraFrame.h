// BGRA frames for the libyuv tests: B, G, R, A for each pixel, rows packed,
// which is what libyuv calls ARGB.
#pragma once

#include <stdint.h>

#include <vector>

namespace yuvtest {

struct Bgr {
  uint8_t b, g, r;
};

// A frame of one colour, opaque.
inline std::vector<uint8_t> SolidBgra(int width, int height, Bgr colour) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = colour.b;
    frame[i + 1] = colour.g;
    frame[i + 2] = colour.r;
    frame[i + 3] = 255;
  }
  return frame;
}

// The left half one colour and the right half another.
inline std::vector<uint8_t> SplitBgra(int width, int height, Bgr left, Bgr right) {
  std::vector<uint8_t> frame = SolidBgra(width, height, left);
  for (int row = 0; row < height; ++row) {
    for (int column = width / 2; column < width; ++column) {
      uint8_t* pixel = &frame[(static_cast<size_t>(row) * width + column) * 4];
      pixel[0] = right.b;
      pixel[1] = right.g;
      pixel[2] = right.r;
    }
  }
  return frame;
}

// Pixels that follow no pattern a SIMD row could get right by luck; the
// same ones every run.
inline std::vector<uint8_t> NoiseBgra(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  uint32_t state = 0x2545F491u;
  for (uint8_t& byte : frame) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return frame;
}

}  // namespace yuvtest
