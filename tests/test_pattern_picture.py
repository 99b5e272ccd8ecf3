#!/usr/bin/env python3
"""The picture of the test-pattern camera in the documentation: the first
frame the source delivers under Wine (testpattern_first_frame), NV12
1280x720, as an RGB PNG, made with the standard library alone.

    test_pattern_picture.py check <wine> <testpattern_first_frame.exe> <picture.png> <scratch folder>
    test_pattern_picture.py write <wine> <testpattern_first_frame.exe> <picture.png> <scratch folder>

check makes a fresh frame and fails unless the picture shows exactly its
pixels; write makes the picture from a fresh frame. The pixels are compared,
not the PNG's bytes, which depend on zlib's version."""
import os
import struct
import subprocess
import sys
import zlib

WIDTH, HEIGHT = 1280, 720
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def clamp(value):
    return 0 if value < 0 else 255 if value > 255 else value


def nv12_to_rgb(frame, width, height):
    """BT.601 studio range to full-range RGB, in integers (the usual 8-bit
    fixed-point form), row by row."""
    if len(frame) != width * height * 3 // 2:
        raise ValueError(f"an NV12 {width}x{height} frame is {width * height * 3 // 2} bytes, not {len(frame)}")
    chroma = width * height
    rows = []
    for y in range(height):
        row = bytearray(width * 3)
        luma_row = y * width
        chroma_row = chroma + (y // 2) * width
        for x in range(width):
            c = 298 * (frame[luma_row + x] - 16)
            d = frame[chroma_row + (x & ~1)] - 128
            e = frame[chroma_row + (x & ~1) + 1] - 128
            row[3 * x] = clamp((c + 409 * e + 128) >> 8)
            row[3 * x + 1] = clamp((c - 100 * d - 208 * e + 128) >> 8)
            row[3 * x + 2] = clamp((c + 516 * d + 128) >> 8)
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(rows, width, height):
    """8-bit RGB, no filter on any row."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\x00" + row for row in rows), 9)
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def png_rows(data):
    """The rows of a PNG this script wrote: 8-bit RGB, filter 0 on every row."""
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
        raise ValueError("rows other than this script writes")
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def fresh_frame(wine, tool, scratch):
    os.makedirs(scratch, exist_ok=True)
    raw = os.path.join(scratch, "first-frame.nv12")
    if os.path.exists(raw):
        os.remove(raw)
    # Z: is where Wine shows the Unix root.
    windows_path = "Z:" + os.path.abspath(raw).replace("/", "\\")
    run = subprocess.run([wine, tool, windows_path], stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=120)
    if run.returncode != 0:
        raise SystemExit(f"testpattern_first_frame exited {run.returncode}: {run.stderr.decode(errors='replace')}")
    with open(raw, "rb") as frame:
        return nv12_to_rgb(frame.read(), WIDTH, HEIGHT)


def main(argv):
    if len(argv) != 6 or argv[1] not in ("check", "write"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    mode, wine, tool, picture, scratch = argv[1:]
    rows = fresh_frame(wine, tool, scratch)
    if mode == "write":
        with open(picture, "wb") as out:
            out.write(png(rows, WIDTH, HEIGHT))
        print(f"wrote {picture}")
        return 0
    fresh = os.path.join(scratch, "test-pattern.png")
    with open(fresh, "wb") as out:
        out.write(png(rows, WIDTH, HEIGHT))
    with open(picture, "rb") as committed:
        width, height, shown = png_rows(committed.read())
    if (width, height) != (WIDTH, HEIGHT):
        print(f"{picture} is {width}x{height}, the frame {WIDTH}x{HEIGHT}; the fresh one is {fresh}")
        return 1
    different = [y for y in range(HEIGHT) if shown[y] != rows[y]]
    if different:
        print(f"{picture} differs from the first frame the source makes in {len(different)} rows "
              f"(the first is row {different[0]}); the fresh one is {fresh}, and scripts/picture "
              "writes it in place")
        return 1
    print(f"{picture} shows the first frame the source makes, pixel for pixel")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
