#!/usr/bin/env python3
"""The pictures' NV12 and YUY2 conversion and PNG form, without Wine: known
colours, the shared chroma of each 2x2 block and pair, and a PNG read back as
written."""
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import frame_picture as picture  # noqa: E402


def nv12(width, height, luma, chroma):
    """A frame of luma(x, y) and chroma(x // 2, y // 2) -> (u, v)."""
    frame = bytearray(width * height * 3 // 2)
    for y in range(height):
        for x in range(width):
            frame[y * width + x] = luma(x, y)
    for y in range(height // 2):
        for x in range(width // 2):
            frame[width * height + y * width + 2 * x: width * height + y * width + 2 * x + 2] = bytes(chroma(x, y))
    return bytes(frame)


# (BT.601 studio-range Y, U, V) -> full-range RGB, the pattern's own colours;
# the YUV values are rounded to whole numbers, so a channel may be 1 off.
COLOURS = [
    ("black", (16, 128, 128), (0, 0, 0)),
    ("white", (235, 128, 128), (255, 255, 255)),
    ("75 % white", (180, 128, 128), (191, 191, 191)),
    ("75 % yellow", (162, 44, 142), (191, 191, 0)),
    ("75 % red", (65, 100, 212), (191, 0, 0)),
    ("75 % blue", (35, 212, 114), (0, 0, 191)),
    ("below black clamps", (0, 128, 128), (0, 0, 0)),
    ("above white clamps", (255, 128, 128), (255, 255, 255)),
]


class Conversion(unittest.TestCase):
    def test_each_colour(self):
        for name, (y, u, v), rgb in COLOURS:
            with self.subTest(name):
                rows = picture.nv12_to_rgb(nv12(2, 2, lambda *_: y, lambda *_: (u, v)), 2, 2)
                self.assertEqual(len(rows), 2)
                for row in rows:
                    self.assertEqual(len(row), 6)
                    for channel, value in enumerate(row):
                        self.assertLessEqual(abs(value - rgb[channel % 3]), 1, (row, rgb))

    def test_each_2x2_block_shares_its_chroma(self):
        blocks = {(0, 0): (128, 128), (1, 0): (44, 142), (0, 1): (100, 212), (1, 1): (212, 114)}
        rows = picture.nv12_to_rgb(nv12(4, 4, lambda x, y: 180 if x < 2 else 65,
                                        lambda x, y: blocks[(x, y)]), 4, 4)
        for y in range(4):
            for x in range(4):
                expected = picture.nv12_to_rgb(nv12(2, 2, lambda *_: 180 if x < 2 else 65,
                                                    lambda *_: blocks[(x // 2, y // 2)]), 2, 2)[0][:3]
                self.assertEqual(rows[y][3 * x:3 * x + 3], expected, (x, y))

    def test_each_yuy2_pair_shares_its_chroma(self):
        # Y0 U Y1 V: two pixels of their own luma and the pair's chroma.
        rows = picture.frame_to_rgb(bytes([180, 44, 65, 142, 235, 128, 16, 128]), "YUY2", 4, 1)
        self.assertEqual(rows[0][0:3], bytes(picture.yuv_to_rgb(180, 44, 142)))
        self.assertEqual(rows[0][3:6], bytes(picture.yuv_to_rgb(65, 44, 142)))
        self.assertEqual(rows[0][6:12], bytes([255, 255, 255, 0, 0, 0]))

    def test_a_frame_of_the_wrong_size_is_refused(self):
        with self.assertRaises(ValueError):
            picture.frame_to_rgb(bytes(7), "YUY2", 2, 2)
        with self.assertRaises(ValueError):
            picture.nv12_to_rgb(bytes(5), 2, 2)


class Png(unittest.TestCase):
    ROWS = [bytes([x * 40, y * 60, 200]) * 1 + bytes([255, 0, x]) for x, y in ((1, 0), (2, 1), (3, 2))]

    def test_read_back_as_written(self):
        data = picture.png(self.ROWS, 2, 3)
        self.assertEqual(picture.png_rows(data), (2, 3, self.ROWS))

    def test_a_damaged_chunk_is_refused(self):
        data = bytearray(picture.png(self.ROWS, 2, 3))
        data[-20] ^= 1  # inside IDAT
        with self.assertRaises((ValueError, zlib.error)):
            picture.png_rows(bytes(data))

    def test_not_a_png_is_refused(self):
        with self.assertRaises(ValueError):
            picture.png_rows(b"GIF89a")


if __name__ == "__main__":
    unittest.main()
