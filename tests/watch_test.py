#!/usr/bin/env python3
"""scripts/watch's driver against the real feed host and consumer under Wine,
in the prefix where the feed source is registered: it reports the colour
sent, writes a PNG of the last frame whose pixels are the frames', and
leaves no camera behind, whether its time runs out, Ctrl-C ends it or its
input ends.
    watch_test.py <wine> <feed host> <consumer> <standin-cameras.exe> <scratch folder>"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
from frame_picture import png_rows  # noqa: E402

WATCH = os.path.join(HERE, "..", "scripts", "watch.py")
WINE, HOST, CONSUMER, CAMERAS, SCRATCH = sys.argv[1:6]
del sys.argv[1:6]
WIDTH, HEIGHT = 640, 480
# R, G, B of the quadrants: top left, top right, bottom left, bottom right.
QUADRANTS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
# The colours go to YUV and back: each channel may move by this much.
TOLERANCE = 3
LINE = re.compile(r"^ *\d+\.\d s  in +[\d.]+ frames/s  camera +[\d.]+ frames/s  centre YUV \d+ \d+ \d+  "
                  r"RGB (\d+) (\d+) (\d+)  (STREAMING 640x480@(?:30|60) NV12|IDLE)$")


# The frames, as a producer of a user's would make them: four quadrants,
# B G R A. The producers below run it, and so does the test.
FRAMES = f"""
import sys, time
def bgra_frame(colours):
    def row(left, right):
        return (bytes([left[2], left[1], left[0], 255]) * ({WIDTH} // 2) +
                bytes([right[2], right[1], right[0], 255]) * ({WIDTH} // 2))
    return row(colours[0], colours[1]) * ({HEIGHT} // 2) + row(colours[2], colours[3]) * ({HEIGHT} // 2)
"""
exec(FRAMES)

# Frames at 30 a second until killed.
PRODUCER = FRAMES + f"""
frame = bgra_frame({QUADRANTS!r})
while True:
    sys.stdout.buffer.write(frame)
    sys.stdout.buffer.flush()
    time.sleep(1 / 30)
"""


def close(value, wanted):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(value, wanted))


class Watch(unittest.TestCase):
    def run_watch(self, options, stdin=subprocess.DEVNULL):
        work = tempfile.mkdtemp(prefix="watch-", dir=SCRATCH)
        argv = [sys.executable, WATCH, "--wine", WINE, "--host", HOST, "--consumer", CONSUMER, "--cameras", CAMERAS,
                "--work", work, "--size", f"{WIDTH}x{HEIGHT}", *options]
        watch = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return watch, work

    def finish(self, watch, work, lines, bound=120):
        """The run's end: exit 0, the PNG's path last, no camera left."""
        try:
            rest, errors = watch.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            watch.kill()
            rest, errors = watch.communicate()
            self.fail(f"scripts/watch did not end within {bound} s: {errors.decode(errors='replace')}")
        lines = lines + rest.decode().splitlines()
        errors = errors.decode(errors="replace")
        self.assertEqual(watch.returncode, 0, errors)
        self.assertIn("watch: no camera is left", errors)
        self.assertNotIn("paused inside a frame", errors)
        env = dict(os.environ, STANDIN_CAMERAS="Z:" + os.path.join(work, "cameras").replace("/", "\\"))
        left = subprocess.run([WINE, CAMERAS], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(left.stdout, b"", "a camera is left behind")
        self.assertTrue(lines, errors)
        self.assertEqual(lines[-1], os.path.join(work, "last-frame.png"))
        for line in lines[:-1]:
            self.assertRegex(line, LINE)
        with open(lines[-1], "rb") as picture:
            return lines[:-1], png_rows(picture.read())

    def assert_picture(self, picture, colours):
        width, height, rows = picture
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        for y in range(HEIGHT):
            for x in range(WIDTH):
                wanted = colours[(y >= HEIGHT // 2) * 2 + (x >= WIDTH // 2)]
                pixel = rows[y][3 * x:3 * x + 3]
                if not close(pixel, wanted):
                    self.fail(f"pixel ({x}, {y}) is {tuple(pixel)}, not within {TOLERANCE} of {wanted}")

    def test_a_command_for_some_seconds_at_a_rate_of_its_own(self):
        watch, work = self.run_watch(["--seconds", "4", "--fps", "60", "--", sys.executable, "-c", PRODUCER])
        lines, picture = self.finish(watch, work, [])
        self.assertGreaterEqual(len(lines), 2, lines)
        # The centre pixel is the bottom right quadrant's, in the camera's type at the feed's rate.
        seen = [LINE.match(line) for line in lines]
        self.assertTrue(any(close([int(c) for c in m.groups()[:3]], QUADRANTS[3]) and
                            m.group(4) == "STREAMING 640x480@60 NV12" for m in seen), lines)
        self.assert_picture(picture, QUADRANTS)

    def test_ctrl_c_on_frames_from_standard_input(self):
        watch, work = self.run_watch([], stdin=subprocess.PIPE)
        frame = bgra_frame(QUADRANTS[::-1])
        stop = threading.Event()

        def produce():
            try:
                while not stop.is_set():
                    watch.stdin.write(frame)
                    watch.stdin.flush()
                    time.sleep(1 / 30)
            except (BrokenPipeError, ValueError):
                pass

        producer = threading.Thread(target=produce, daemon=True)
        producer.start()
        first = watch.stdout.readline().decode().rstrip("\n")
        self.assertRegex(first, LINE)
        self.assertRegex(first, r"  (STREAMING 640x480@30 NV12|IDLE)$", "no rate given: the default")
        watch.send_signal(signal.SIGINT)
        lines, picture = self.finish(watch, work, [first])
        stop.set()
        self.assert_picture(picture, QUADRANTS[::-1])

    def test_the_end_of_the_input_ends_it_with_the_last_frame(self):
        # Red frames, then a second of the quadrants, then the end.
        producer = FRAMES + f"""
for frame in [bgra_frame([(255, 0, 0)] * 4)] * 30 + [bgra_frame({QUADRANTS!r})] * 30:
    sys.stdout.buffer.write(frame)
    sys.stdout.buffer.flush()
    time.sleep(1 / 30)
"""
        watch, work = self.run_watch(["--", sys.executable, "-c", producer])
        _, picture = self.finish(watch, work, [])
        self.assert_picture(picture, QUADRANTS)

    def test_frames_of_another_size_are_named_within_the_first_second(self):
        # Ten pixels too narrow, paced as a user's producer would be.
        producer = f"""
import sys, time
frame = bytes([0, 0, 255, 255]) * ({WIDTH - 10} * {HEIGHT})
while True:
    sys.stdout.buffer.write(frame)
    sys.stdout.buffer.flush()
    time.sleep(1 / 30)
"""
        watch, _ = self.run_watch(["--seconds", "3", "--", sys.executable, "-c", producer])
        _, errors = watch.communicate(timeout=120)
        self.assertEqual(watch.returncode, 0, errors)
        self.assertRegex(errors.decode(), r"watch: the input paused inside a frame \d+ times of its first 10 "
                         rf"pauses: are its frames bgra {WIDTH}x{HEIGHT}, {WIDTH * HEIGHT * 4} bytes each\?")
        seen = [line for line in errors.decode().splitlines() if "paused inside" in line]
        self.assertEqual(len(seen), 1, errors)


if __name__ == "__main__":
    unittest.main()
