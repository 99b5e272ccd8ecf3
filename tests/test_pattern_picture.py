#!/usr/bin/env python3
"""The picture of the test-pattern camera in the documentation: the first
frame the source delivers under Wine (testpattern_first_frame), NV12
1280x720, as an RGB PNG, made by scripts/frame_picture.py as scripts/watch
makes its own.

    test_pattern_picture.py check <wine> <testpattern_first_frame.exe> <picture.png> <scratch folder>
    test_pattern_picture.py write <wine> <testpattern_first_frame.exe> <picture.png> <scratch folder>

check makes a fresh frame and fails unless the picture shows exactly its
pixels; write makes the picture from a fresh frame. The pixels are compared,
not the PNG's bytes, which depend on zlib's version."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from frame_picture import nv12_to_rgb, png, png_rows  # noqa: E402

WIDTH, HEIGHT = 1280, 720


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
