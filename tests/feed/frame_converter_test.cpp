// The converter in process, where a pixel's value can be read exactly: the
// chroma rows of a letterboxed NV12 picture, the range a grey input is read
// in, and scaling when only one side of the picture differs from the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "feed/host/FrameConverter.h"

namespace {

// An NV12 frame whose bytes start at a value no conversion writes, so that
// a row left unwritten shows.
struct Nv12Frame {
  Nv12Frame(UINT32 frameWidth, UINT32 frameHeight)
      : width(frameWidth),
        height(frameHeight),
        luma(static_cast<size_t>(frameWidth) * frameHeight, 0xEE),
        chroma(luma.size() / 2, 0xEE) {}

  feed::OutputFrame Output() {
    return {true,
            width,
            height,
            {luma.data(), chroma.data()},
            {static_cast<int>(width), static_cast<int>(width)}};
  }
  BYTE Y(UINT32 x, UINT32 row) const { return luma[static_cast<size_t>(row) * width + x]; }
  BYTE U(UINT32 x, UINT32 chromaRow) const {
    return chroma[static_cast<size_t>(chromaRow) * width + (x & ~1u)];
  }
  BYTE V(UINT32 x, UINT32 chromaRow) const {
    return chroma[static_cast<size_t>(chromaRow) * width + (x & ~1u) + 1];
  }

  UINT32 width, height;
  std::vector<BYTE> luma, chroma;
};

std::vector<BYTE> SolidBgra(UINT32 width, UINT32 height, BYTE blue, BYTE green, BYTE red) {
  std::vector<BYTE> frame(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = blue;
    frame[i + 1] = green;
    frame[i + 2] = red;
    frame[i + 3] = 255;
  }
  return frame;
}

// Red 16:9 into 640x480: the picture is 640x360 from row 60, so its chroma
// starts at chroma row 30 and ends before 210; the bars' chroma is 128.
TEST(FrameConverter, LetterboxedNv12PicturesChromaStartsAtHalfItsTop) {
  const std::vector<BYTE> red = SolidBgra(640, 360, 0, 0, 255);
  Nv12Frame out(640, 480);
  feed::FrameConverter converter;
  ASSERT_EQ(converter.Convert({feed::InputLayout::Bgra, 640, 360}, red.data(), out.Output()), S_OK);
  for (UINT32 row = 0; row < 240; ++row) {
    SCOPED_TRACE("chroma row " + std::to_string(row));
    for (UINT32 x : {0u, 320u, 638u}) {
      if (row < 30 || row >= 210) {
        EXPECT_EQ(out.U(x, row), 128);
        EXPECT_EQ(out.V(x, row), 128);
      } else {
        // BT.601 limited range red: U 90, V 240.
        EXPECT_NEAR(out.U(x, row), 90, 2);
        EXPECT_NEAR(out.V(x, row), 240, 2);
      }
    }
  }
  EXPECT_EQ(out.Y(320, 59), 16);
  EXPECT_NEAR(out.Y(320, 60), 81, 2);
  EXPECT_NEAR(out.Y(320, 419), 81, 2);
  EXPECT_EQ(out.Y(320, 420), 16);
}

// Grey input is full range, as an image's grey is: 0 is black (Y 16), 255
// white (Y 235), and 64 is Y 71 (read as limited range it would be 64).
TEST(FrameConverter, GreyInputIsFullRange) {
  const std::vector<BYTE> grey = {0, 64, 128, 255, 0, 64, 128, 255};
  Nv12Frame out(4, 2);
  feed::FrameConverter converter;
  ASSERT_EQ(converter.Convert({feed::InputLayout::Gray, 4, 2}, grey.data(), out.Output()), S_OK);
  for (UINT32 row = 0; row < 2; ++row) {
    EXPECT_EQ(out.Y(0, row), 16);
    EXPECT_NEAR(out.Y(1, row), 71, 1);
    EXPECT_NEAR(out.Y(2, row), 126, 1);
    EXPECT_EQ(out.Y(3, row), 235);
  }
}

// 640x361 into 640x480: the width matches, the height does not (the picture
// is 640x360), so the input is scaled, and its white last row still shows in
// the picture's last row.
TEST(FrameConverter, ScalesWhenOnlyOneSideDiffers) {
  std::vector<BYTE> frame = SolidBgra(640, 361, 0, 0, 0);
  const std::vector<BYTE> white = SolidBgra(640, 1, 255, 255, 255);
  std::copy(white.begin(), white.end(), frame.end() - static_cast<std::ptrdiff_t>(white.size()));
  Nv12Frame out(640, 480);
  feed::FrameConverter converter;
  ASSERT_EQ(converter.Convert({feed::InputLayout::Bgra, 640, 361}, frame.data(), out.Output()),
            S_OK);
  EXPECT_EQ(out.Y(320, 60), 16) << "the picture's first row is black";
  EXPECT_GT(out.Y(320, 419), 60) << "the input's white last row is not in the picture's last row";
  EXPECT_EQ(out.Y(320, 420), 16) << "the bar below the picture";
}

}  // namespace
