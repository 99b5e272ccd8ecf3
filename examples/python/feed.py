"""A camera that shows a moving colour gradient at 30 fps. Open the camera
"Quillmere Gradient" in any app: this prints when a consumer starts and
stops, and draws only while one watches. Frames are NumPy arrays if NumPy
is installed, else plain bytes.
    python feed.py [seconds]          (default: until Ctrl+C)
Elsewhere than on Windows, QUILLMERE_LAUNCHER names the program that runs
Windows programs, such as Wine's wine64, and QUILLMERE_FEED_HOST the feed
host to run. In place, from this repository on Linux after the build
(quillmere here links to bindings/python/src/quillmere):
    WINEPREFIX=$PWD/build/mingw/wine QUILLMERE_LAUNCHER=/usr/lib/wine/wine64 QUILLMERE_FEED_HOST=build/mingw/tests/feed/feedhost/QuillmereFeed.exe python3 examples/python/feed.py 10"""
import os
import sys
import time

from quillmere import FeedCamera

WIDTH, HEIGHT, FPS = 640, 360, 30

try:
    import numpy

    # B, G, R, A a pixel: blue across, green down, red moving in time.
    across = numpy.linspace(0, 255, WIDTH).astype(numpy.uint8)
    down = numpy.linspace(0, 255, HEIGHT).astype(numpy.uint8)
    image = numpy.empty((HEIGHT, WIDTH, 4), numpy.uint8)
    image[..., 0] = across
    image[..., 1] = down[:, None]
    image[..., 3] = 255

    def draw(index: int) -> "numpy.ndarray":
        image[..., 2] = (across.astype(numpy.uint16) + index * 4).astype(numpy.uint8)
        return image

    kind = "NumPy arrays"
except ImportError:
    # One row twice as wide, each frame a window into it further along:
    # the gradient moves across.
    row = b"".join(bytes(((x % WIDTH) * 255 // (WIDTH - 1), 128, (x * 4) & 0xFF, 255)) for x in range(2 * WIDTH))

    def draw(index: int) -> bytes:
        offset = (index * 4) % WIDTH
        return row[offset * 4:(offset + WIDTH) * 4] * HEIGHT

    kind = "bytes"

seconds = float(sys.argv[1]) if len(sys.argv) > 1 else float("inf")
launcher = [os.environ["QUILLMERE_LAUNCHER"]] if os.environ.get("QUILLMERE_LAUNCHER") else None
with FeedCamera("Quillmere Gradient", WIDTH, HEIGHT, "bgra", host_path=os.environ.get("QUILLMERE_FEED_HOST"),
                launcher=launcher, fps=FPS) as camera:
    print(f"camera ready, slot {camera.clsid}, frames as {kind}", flush=True)
    end = time.monotonic() + seconds
    shown = None
    index = 0
    try:
        while time.monotonic() < end:
            state = camera.streaming
            if state != shown:
                print(f"a consumer started: {state.width}x{state.height}@{state.fps} {state.subtype}" if state
                      else "the last consumer stopped", flush=True)
                shown = state
            if state is None:
                # Nobody watches: draw nothing until someone does.
                if camera.wait_streaming(min(0.5, max(0.0, end - time.monotonic()))) is None and \
                        camera.wait_lost(0) is not None:
                    sys.exit("the feed host ended")
                continue
            camera.send(draw(index))  # False: the previous frame is still going; this one is skipped
            index += 1
            camera.sleep_until_next_frame()
    except KeyboardInterrupt:
        pass
print(f"sent {camera.frames_sent} frames, dropped {camera.frames_dropped}")
