// The feed trial's frames read back after the feed host's own conversion,
// in each layout a feed camera offers, at its size and scaled: the number
// and the colours come through, and the slate's black never reads as ours.
#include <gtest/gtest.h>

#include <vector>

#include "doctor/TestFrames.h"
#include "feed/host/FrameConverter.h"

namespace {

// When nv12 is false the frame is YUY2.
struct Output {
  bool nv12;
  UINT32 width;
  UINT32 height;
};

// Takes a 1280 by 720 BGRA picture through the converter into the wanted layout and size, then
// reads the result back. The planes point into the local frame buffer, so the reading has to be
// done before this returns.
testframes::Reading ConvertAndRead(const std::vector<uint8_t>& bgra, const Output& output) {
  const feed::InputFormat input = {feed::InputLayout::Bgra, 1280, 720};
  // NV12 takes one and a half bytes a pixel, YUY2 two: at 1280 by 720 that is 1382400 and 1843200
  // bytes.
  std::vector<uint8_t> frame(output.nv12 ? output.width * output.height * 3 / 2
                                         : output.width * output.height * 2);
  const int lumaStride = static_cast<int>(output.nv12 ? output.width : output.width * 2);
  // NV12's interleaved chroma follows the width * height luma bytes, with rows as long as the
  // luma's. YUY2 packs everything in one plane, so its second pointer is null and its second
  // stride 0.
  const feed::OutputFrame converted = {
      output.nv12,
      output.width,
      output.height,
      {frame.data(), output.nv12 ? frame.data() + output.width * output.height : nullptr},
      {lumaStride, static_cast<int>(output.nv12 ? output.width : 0)}};
  feed::FrameConverter converter;
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
  EXPECT_EQ(converter.Convert(input, bgra.data(), converted), S_OK);
  const testframes::Picture picture = {output.nv12,
                                       output.width,
                                       output.height,
                                       {converted.data[0], converted.data[1]},
                                       {converted.stride[0], converted.stride[1]}};
  // The size the picture was drawn at goes along, since the output may be scaled.
  return testframes::Read(picture, 1280, 720);
}

TEST(TestFrames, NumberAndColoursSurviveTheFeedHostsConversion) {
  // Both layouts at full size, then NV12 shrunk to another aspect ratio and YUY2 enlarged one and
  // a half times.
  const Output outputs[] = {
      {true, 1280, 720}, {false, 1280, 720}, {true, 640, 480}, {false, 1920, 1080}};
  for (const Output& output : outputs) {
    // The lowest bit alone, two mixed patterns (0x555 alternates its bits) and all twelve bits
    // set.
    for (const uint32_t number : {1u, 0xABCu, 0x555u, 4095u}) {
      SCOPED_TRACE(testing::Message() << (output.nv12 ? "NV12 " : "YUY2 ") << output.width << "x"
                                      << output.height << " frame " << number);
      std::vector<uint8_t> bgra(1280 * 720 * 4);
      testframes::DrawBgra(number, bgra.data(), 1280, 720);
      const testframes::Reading reading = ConvertAndRead(bgra, output);
      EXPECT_TRUE(reading.ours);
      EXPECT_EQ(reading.number, number);
      for (int bar = 0; bar < testframes::kBars; ++bar) {
        EXPECT_TRUE(testframes::ColourMatches(reading.bars[bar], testframes::kBarColours[bar]))
            << testframes::kBarNames[bar] << ": Y " << reading.bars[bar].y << " U "
            << reading.bars[bar].u << " V " << reading.bars[bar].v;
      }
    }
  }
}

TEST(TestFrames, BlackAndAFrameWithAWrongParityAreNotOurs) {
  std::vector<uint8_t> black(1280 * 720 * 4, 0);
  EXPECT_FALSE(ConvertAndRead(black, {true, 1280, 720}).ours);
  // Cell 14, the parity, flipped: white becomes black and black white.
  std::vector<uint8_t> bgra(1280 * 720 * 4);
  // The frame is drawn correctly first, so the flipped cell is the one reason left for it to be
  // refused.
  testframes::DrawBgra(0x123, bgra.data(), 1280, 720);
  // The cells fill the bottom quarter, rows 540 to 719, and each is 80 pixels wide, so cell 14
  // covers columns 1120 to 1199.
  for (UINT32 y = 720 / 4 * 3; y < 720; ++y) {
    for (UINT32 x = 14 * 80; x < 15 * 80; ++x) {
      uint8_t* pixel = &bgra[(static_cast<size_t>(y) * 1280 + x) * 4];
      // The cell is black or white, so blue stands for all three colours: 0 becomes 255 and 255
      // becomes 0. Alpha stays as drawn.
      pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(255 - pixel[0]);
    }
  }
  EXPECT_FALSE(ConvertAndRead(bgra, {true, 1280, 720}).ours);
}

}  // namespace
