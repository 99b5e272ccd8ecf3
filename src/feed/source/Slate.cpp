/*
 * Draws a still picture straight into the caller's planes, in NV12 or YUY2. DrawSlate blacks out
 * the whole frame, sizes a grid cell from the frame's height, centres the text and paints each set
 * glyph bit as one square through Fill, which hides the difference between the two layouts.
 */
#include "feed/source/Slate.h"

#include "libyuv.h"

namespace feed {
namespace {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr BYTE kBlackY = 16;
constexpr BYTE kMarkY = 180;
constexpr BYTE kNeutral = 128;
// Y U Y V words for a YUY2 pixel pair.
constexpr uint32_t kYuy2Black = 0x80108010;
constexpr uint32_t kYuy2Mark = 0x80B480B4;

// Rows of each letter, top first; bit 4 is the leftmost cell.
struct Glyph {
  BYTE rows[kGlyphRows];
};
constexpr Glyph kN = {{0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}};
constexpr Glyph kO = {{0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}};
constexpr Glyph kF = {{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}};
constexpr Glyph kE = {{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}};
constexpr Glyph kD = {{0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}};
constexpr Glyph kSpace = {{0, 0, 0, 0, 0, 0, 0}};
constexpr const Glyph* kText[] = {&kN, &kO, &kSpace, &kF, &kE, &kE, &kD};
constexpr int kLetters = sizeof kText / sizeof kText[0];

// ARGBRect writes 32-bit words and a YUY2 word holds two pixels, so left and width are halved and
// must be even. The stride stays in bytes.
void Fill(const livesource::VideoFormat& format, const livesource::FramePlanes& planes, int left,
          int top, int width, int height, bool mark) {
  if (format.layout == livesource::PixelLayout::Nv12) {
    libyuv::SetPlane(planes.data[0] + static_cast<ptrdiff_t>(top) * planes.stride[0] + left,
                     planes.stride[0], width, height, mark ? kMarkY : kBlackY);
    return;
  }
  libyuv::ARGBRect(planes.data[0], planes.stride[0], left / 2, top, width / 2, height,
                   mark ? kYuy2Mark : kYuy2Black);
}

}  // namespace

void DrawSlate(const livesource::VideoFormat& format, const livesource::FramePlanes& planes) {
  const int width = static_cast<int>(format.width);
  const int height = static_cast<int>(format.height);
  Fill(format, planes, 0, 0, width, height, false);
  if (format.layout == livesource::PixelLayout::Nv12) {
    // Half-width U and V pairs still take width bytes a row. Cells change luma only, so one
    // neutral fill serves the whole picture.
    libyuv::SetPlane(planes.data[1], planes.stride[1], width, height / 2, kNeutral);
  }
  // 480 rows give 5, cleared to 4; 1080 give 12. An even cell and an even left edge keep each YUY2
  // fill on whole pixel pairs.
  int cell = (height / 90) & ~1;
  if (cell < 2) cell = 2;
  // One empty column between letters.
  const int textWidth = (kLetters * (kGlyphColumns + 1) - 1) * cell;
  const int textHeight = kGlyphRows * cell;
  // The smallest cell needs 82 x 14 pixels; a frame below that stays plain black.
  if (textWidth > width || textHeight > height) return;
  const int left = ((width - textWidth) / 2) & ~1;
  const int top = ((height - textHeight) / 2) & ~1;
  for (int letter = 0; letter < kLetters; ++letter) {
    for (int row = 0; row < kGlyphRows; ++row) {
      for (int column = 0; column < kGlyphColumns; ++column) {
        // Column 0 tests bit 4: 0x19, the second row of N, paints columns 0, 1 and 4.
        if ((kText[letter]->rows[row] >> (kGlyphColumns - 1 - column) & 1) == 0) continue;
        Fill(format, planes, left + (letter * (kGlyphColumns + 1) + column) * cell,
             top + row * cell, cell, cell, true);
      }
    }
  }
}

}  // namespace feed
