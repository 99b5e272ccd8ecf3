#!/usr/bin/env python3
"""A camera's frame as a picture: NV12 or YUY2 (BT.601 studio range, rows
packed) to an 8-bit RGB PNG, with the standard library alone. scripts/watch
and scripts/picture both make their PNGs here.

    frame_picture.py --png <picture.png> <NV12|YUY2> <width>x<height> <frame file>"""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def clamp(value):
    return 0 if value < 0 else 255 if value > 255 else value


def yuv_to_rgb(y, u, v):
    """BT.601 studio range to full-range RGB, in integers (the usual 8-bit
    fixed-point form)."""
    c = 298 * (y - 16)
    d = u - 128
    e = v - 128
    return (clamp((c + 409 * e + 128) >> 8), clamp((c - 100 * d - 208 * e + 128) >> 8),
            clamp((c + 516 * d + 128) >> 8))


def frame_bytes(subtype, width, height):
    return width * height * 3 // 2 if subtype == "NV12" else width * height * 2


def frame_to_rgb(frame, subtype, width, height):
    """The frame's rows as RGB bytes, three a pixel."""
    if subtype not in ("NV12", "YUY2"):
        raise ValueError(f"unknown subtype {subtype!r}: NV12 or YUY2")
    if len(frame) != frame_bytes(subtype, width, height):
        raise ValueError(f"an {subtype} {width}x{height} frame is {frame_bytes(subtype, width, height)} bytes, "
                         f"not {len(frame)}")
    rows = []
    for y in range(height):
        row = bytearray(width * 3)
        for x in range(width):
            if subtype == "NV12":
                chroma = width * height + (y // 2) * width + (x & ~1)
                pixel = yuv_to_rgb(frame[y * width + x], frame[chroma], frame[chroma + 1])
            else:
                pair = y * width * 2 + (x & ~1) * 2
                pixel = yuv_to_rgb(frame[pair + (x & 1) * 2], frame[pair + 1], frame[pair + 3])
            row[3 * x:3 * x + 3] = bytes(pixel)
        rows.append(bytes(row))
    return rows


def nv12_to_rgb(frame, width, height):
    return frame_to_rgb(frame, "NV12", width, height)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(rows, width, height):
    """8-bit RGB, no filter on any row."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\x00" + row for row in rows), 9)
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def png_rows(data):
    """The rows of a PNG this module wrote: 8-bit RGB, filter 0 on every row."""
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG")
    at, header, pixels = len(SIGNATURE), None, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] != zlib.crc32(kind + body):
            raise ValueError(f"the {kind.decode()} chunk's CRC is wrong")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            pixels += body
        at += 12 + length
    if header is None or header[2:] != (8, 2, 0, 0, 0):
        raise ValueError(f"not 8-bit RGB without interlace: {header}")
    width, height = header[:2]
    raw = zlib.decompress(pixels)
    stride = 1 + width * 3
    if len(raw) != stride * height or any(raw[y * stride] != 0 for y in range(height)):
        raise ValueError("rows other than this module writes")
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def write_png(path, frame, subtype, width, height):
    with open(path, "wb") as out:
        out.write(png(frame_to_rgb(frame, subtype, width, height), width, height))


def main(argv):
    if len(argv) != 6 or argv[1] != "--png":
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    picture, subtype, size, source = argv[2:]
    width, height = (int(side) for side in size.split("x"))
    with open(source, "rb") as frame:
        write_png(picture, frame.read(), subtype, width, height)
    print(picture)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
