#!/usr/bin/env python3
"""scripts/watch's driver against the real feed host and consumer under Wine,
in the prefix where the feed source is registered: it reports the colour
sent, writes a PNG of the last frame whose pixels are the frames', and
leaves no camera behind, whether its time runs out, Ctrl-C ends it or its
input ends; the README's own examples end by themselves; it shows a feed
another process runs; and it says what is wrong with frames and arguments.
    watch_test.py <wine> <feed host> <consumer> <standin-cameras.exe> <scratch folder>"""
import glob
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
from camera_list import parse as parse_cameras, slot_clsids  # noqa: E402
from frame_picture import png_rows  # noqa: E402
from watch import sizes_that_fit  # noqa: E402

SOURCE = os.path.join(HERE, "..")
WATCH = os.path.join(SOURCE, "scripts", "watch.py")
WINE, HOST, CONSUMER, CAMERAS, SCRATCH = sys.argv[1:6]
del sys.argv[1:6]
WIDTH, HEIGHT = 640, 480
# R, G, B of the quadrants: top left, top right, bottom left, bottom right.
QUADRANTS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
# The colours go to YUV and back: each channel may move by this much.
TOLERANCE = 3
LINE = re.compile(r"^ *\d+\.\d s  in +[\d.]+ frames/s  camera +[\d.]+ frames/s  centre YUV \d+ \d+ \d+  "
                  r"RGB (\d+) (\d+) (\d+)  (STREAMING \d+x\d+@(?:30|60) NV12|IDLE)$")
# With --attach, watch has no feed host's lines: the type its consumer asked for.
ATTACHED_LINE = re.compile(r"^ *\d+\.\d s  camera +[\d.]+ frames/s  centre YUV \d+ \d+ \d+  "
                           r"RGB (\d+) (\d+) (\d+)  NV12 640x480$")


# The frames, as a producer of a user's would make them: four quadrants,
# B G R A. The producers below run it, and so does the test.
FRAMES = f"""
import sys, time
def bgra_frame(colours, width={WIDTH}, height={HEIGHT}):
    def row(left, right):
        return (bytes([left[2], left[1], left[0], 255]) * (width // 2) +
                bytes([right[2], right[1], right[0], 255]) * (width // 2))
    return row(colours[0], colours[1]) * (height // 2) + row(colours[2], colours[3]) * (height // 2)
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


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def cameras_env(work):
    """The stand-in lists cameras in a folder of the run's own, so that a
    camera left is this run's."""
    return dict(os.environ, STANDIN_CAMERAS=windows_path(os.path.join(work, "cameras")))


def producer_of(frame_code, fps=30):
    """A producer of a user's: the frame, on a schedule, until killed."""
    return FRAMES + f"""
frame = {frame_code}
due = time.monotonic()
while True:
    sys.stdout.buffer.write(frame)
    sys.stdout.buffer.flush()
    due = max(due + 1 / {fps}, time.monotonic())
    time.sleep(max(0, due - time.monotonic()))
"""


def documented(pattern):
    """The first line of README.md or docs/ that matches: the examples a
    user copies, run as they are written."""
    for page in [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))):
        with open(page, encoding="utf-8") as text:
            seen = re.search(pattern, text.read(), re.MULTILINE | re.DOTALL)
        if seen:
            return seen
    raise AssertionError(f"no example in README.md or docs/ matches {pattern!r}")


class Watch(unittest.TestCase):
    def run_watch(self, options, stdin=subprocess.DEVNULL, size=f"{WIDTH}x{HEIGHT}", cameras=None):
        """cameras: the folder where the stand-in lists cameras, the run's own by default."""
        work = tempfile.mkdtemp(prefix="watch-", dir=SCRATCH)
        argv = [sys.executable, WATCH, "--wine", WINE, "--host", HOST, "--consumer", CONSUMER, "--cameras", CAMERAS,
                "--work", work, *(["--size", size] if size else []), *options]
        watch = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=cameras_env(cameras or work))
        return watch, work

    def ended(self, watch, bound=120):
        """Its standard output's lines and its standard error, once it has
        ended by itself within the bound."""
        try:
            out, errors = watch.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            watch.kill()
            out, errors = watch.communicate()
            self.fail(f"scripts/watch did not end within {bound} s: {errors.decode(errors='replace')}")
        return out.decode().splitlines(), errors.decode(errors="replace")

    def assert_no_camera_left(self, work):
        left = subprocess.run([WINE, CAMERAS], env=cameras_env(work), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        self.assertEqual(left.stdout, b"", "a camera is left behind")

    def finish(self, watch, work, lines, bound=120, line=LINE):
        """The run's end: exit 0, the PNG's path last, no camera left."""
        rest, errors = self.ended(watch, bound)
        lines = lines + rest
        self.assertEqual(watch.returncode, 0, errors)
        if line is LINE:
            self.assertIn("watch: no camera is left", errors)
        self.assertNotIn("paused inside a frame", errors)
        self.assertNotIn("times --fps", errors)
        self.assert_no_camera_left(work)
        self.errors = errors
        self.assertTrue(lines, errors)
        self.assertEqual(lines[-1], os.path.join(work, "last-frame.png"))
        for each in lines[:-1]:
            self.assertRegex(each, line)
        with open(lines[-1], "rb") as picture:
            return lines[:-1], png_rows(picture.read())

    def assert_picture(self, picture, colours, size=(WIDTH, HEIGHT)):
        width, height, rows = picture
        self.assertEqual((width, height), size)
        for y in range(height):
            for x in range(width):
                wanted = colours[(y >= height // 2) * 2 + (x >= width // 2)]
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


    def test_the_readmes_ffmpeg_line_ends_by_itself(self):
        # ffmpeg, blocked writing to a pipe nobody read, once kept watch from ending.
        seen = documented(r"^scripts/watch --seconds \d+ -- (ffmpeg [^\n]*)$")
        watch, work = self.run_watch(["--seconds", "3", "--", *shlex.split(seen.group(1))], size=None)
        lines, picture = self.finish(watch, work, [], bound=90)
        self.assertTrue(lines)
        self.assertNotIn("Broken pipe", self.errors)
        self.assertNotIn("killed", self.errors)
        width, height, rows = picture
        self.assertEqual((width, height), (1280, 720))
        # testsrc2's first bar, red, at the bottom left.
        red = rows[650][3 * 100:3 * 100 + 3]
        self.assertTrue(red[0] > 200 and red[1] < 60 and red[2] < 60, tuple(red))

    def test_the_readmes_python_producer_ends_quietly(self):
        seen = documented(r"^python3 -c '(.*?)' \| scripts/watch --seconds \d+$")
        producer = subprocess.Popen([sys.executable, "-c", seen.group(1)], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        watch, work = self.run_watch(["--seconds", "3"], stdin=producer.stdout, size=None)
        producer.stdout.close()
        try:
            lines, _ = self.finish(watch, work, [])
            producer.wait(30)
        finally:
            if producer.poll() is None:
                producer.kill()
                producer.wait()
        with producer.stderr:
            self.assertEqual(producer.stderr.read(), b"", "the producer's traceback")
        self.assertIn(producer.returncode, (0, -signal.SIGPIPE))
        self.assertTrue(any(close([int(c) for c in LINE.match(line).groups()[:3]], (255, 0, 0)) for line in lines),
                        lines)

    def test_no_input_at_all_says_no_frame_came(self):
        watch, work = self.run_watch([])
        lines, errors = self.ended(watch)
        self.assertEqual(watch.returncode, 1, errors)
        self.assertIn(f"watch: no frame came: the input ended before its first byte (one bgra {WIDTH}x{HEIGHT} "
                      f"frame is {WIDTH * HEIGHT * 4} bytes)", errors)
        self.assertIn("watch: no camera is left", errors)
        self.assert_no_camera_left(work)
        # The PNG still shows what the camera showed: its slate, black at the corner.
        self.assertEqual(lines[-1], os.path.join(work, "last-frame.png"))
        with open(lines[-1], "rb") as picture:
            _, _, rows = png_rows(picture.read())
        self.assertTrue(close(rows[0][:3], (0, 0, 0)), tuple(rows[0][:3]))

    def test_a_portrait_feed_is_seen_at_its_own_size(self):
        producer = producer_of(f"bgra_frame({QUADRANTS!r}, 720, 1280)")
        watch, work = self.run_watch(["--seconds", "3", "--", sys.executable, "-c", producer], size="720x1280")
        lines, picture = self.finish(watch, work, [])
        self.assertTrue(any(line.endswith("STREAMING 720x1280@30 NV12") for line in lines), lines)
        self.assert_picture(picture, QUADRANTS, (720, 1280))

    def test_frames_a_whole_multiple_of_the_size_are_named(self):
        # Twice as tall as --size, at --fps: every pause falls between two
        # frames of --size. Small, so that a busy machine still takes 60 a second.
        producer = producer_of(f"bgra_frame({QUADRANTS!r}, 320, 480)")
        watch, _ = self.run_watch(["--seconds", "6", "--", sys.executable, "-c", producer], size="320x240")
        _, errors = self.ended(watch)
        self.assertEqual(watch.returncode, 0, errors)
        self.assertNotIn("paused inside a frame", errors)
        warned = [line for line in errors.splitlines() if "times --fps" in line]
        self.assertEqual(len(warned), 1, errors)
        self.assertRegex(warned[0], r"^watch: the input comes at [\d.]+ frames a second of bgra 320x240, about 2 "
                         r"times --fps 30: if its frames come at 30 a second, each is 2 frames' bytes, as bgra "
                         r"640x240 or bgra 320x480 would be; if they come at 60, give --fps 60$")

    def test_attaches_to_a_running_feed_by_name_or_slot(self):
        folder = tempfile.mkdtemp(prefix="attach-", dir=SCRATCH)
        feed = RunningFeed(self, "Attached Feed", folder)
        try:
            for target in ("Attached Feed", str(feed.slot)):
                with self.subTest(attach=target):
                    watch, work = self.run_watch(["--attach", target, "--seconds", "2"], cameras=folder)
                    lines, picture = self.finish(watch, work, [], line=ATTACHED_LINE)
                    self.assertTrue(lines, self.errors)
                    self.assertIn(f"watch: attached to {slot_clsids()[feed.slot - 1]}", self.errors)
                    self.assert_picture(picture, QUADRANTS)
            # Another program's camera stays: watch only looked.
            listed = subprocess.run([WINE, CAMERAS], env=cameras_env(folder), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60)
            self.assertIn(b'friendlyName="Attached Feed"', listed.stdout)
        finally:
            feed.close()

    def test_two_feeds_named_alike_are_told_apart_by_their_slots(self):
        folder = tempfile.mkdtemp(prefix="twins-", dir=SCRATCH)
        first = RunningFeed(self, "Twin", folder)
        try:
            second = RunningFeed(self, "Twin", folder)
            try:
                watch, _ = self.run_watch(["--attach", "Twin", "--seconds", "1"], cameras=folder)
                lines, errors = self.ended(watch)
            finally:
                second.close()
        finally:
            first.close()
        self.assertEqual(watch.returncode, 1, errors)
        self.assertEqual(lines, [])
        self.assertIn("watch: 2 feeds are named 'Twin': ", errors)
        for feed in (first, second):
            self.assertRegex(errors, rf'"Twin" \(slot {feed.slot}, source {re.escape(feed.clsid)}, process \d+\)')
            self.assertRegex(errors, rf"Give the slot instead: .*--attach {feed.slot}\b")


class RunningFeed:
    """A feed host another program started, fed the quadrants at 30 frames a second."""

    def __init__(self, test, name, cameras):
        self.process = subprocess.Popen(["setarch", "--addr-no-randomize", WINE, HOST, name, "bgra",
                                         f"{WIDTH}x{HEIGHT}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=cameras_env(cameras))
        ready, _, _ = select.select([self.process.stdout], [], [], 120)
        line = self.process.stdout.readline().decode().strip() if ready else ""
        if not line.startswith("READY {"):
            self.close()
            test.fail(f"the feed host said {line!r}, not READY")
        self.clsid = line.split(" ", 1)[1]
        self.slot = slot_clsids().index(self.clsid.upper()) + 1
        self.stop = threading.Event()
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.writer.start()

    def _write(self):
        frame = bgra_frame(QUADRANTS)
        try:
            while not self.stop.is_set():
                self.process.stdin.write(frame)
                self.process.stdin.flush()
                time.sleep(1 / 30)
        except (BrokenPipeError, ValueError):
            pass

    def close(self):
        if hasattr(self, "stop"):
            self.stop.set()
            self.writer.join(30)
        self.process.stdin.close()
        self.process.wait(60)
        self.process.stdout.close()


class Usage(unittest.TestCase):
    """What watch refuses, and takes, before it builds or starts anything."""
    REFUSED = [
        (["--fps", "121"], "argument --fps: the rate must be a whole number of frames a second from 1 to 120; "
                           "it is '121'"),
        (["--fps", "0"], "argument --fps: the rate must be a whole number of frames a second from 1 to 120; "
                         "it is '0'"),
        (["--fps", "05"], "argument --fps: the rate must be a whole number of frames a second from 1 to 120; "
                          "it is '05'"),
        (["--fps", "29.97"], "argument --fps: the rate must be a whole number of frames a second from 1 to 120; "
                             "it is '29.97'"),
        (["--seconds", "-1"], "argument --seconds: the time must be a number of seconds more than 0; it is '-1'"),
        (["--seconds", "0"], "argument --seconds: the time must be a number of seconds more than 0; it is '0'"),
        (["--seconds", "nan"], "argument --seconds: the time must be a number of seconds more than 0; it is 'nan'"),
        (["--size", "720x1280", "--camera-size", "1280x1280"],
         "the camera of a 720x1280 feed offers NV12 at 720x1280, 1280x720, 1920x1080, 640x480, not 1280x1280"),
        # Odd on a side: no type of its own.
        (["--size", "721x1280", "--camera-size", "721x1280"],
         "the camera of a 721x1280 feed offers NV12 at 1280x720, 1920x1080, 640x480, not 721x1280"),
        (["--attach", "1", "--", "cat"], "--attach shows a feed that runs already: it takes no command"),
    ]
    TAKEN = [
        ["--size", "720x1280", "--camera-size", "720x1280"],
        ["--size", "2160x3840", "--camera-size", "2160x3840"],
        ["--camera-format", "YUY2", "--camera-size", "1920x1080"],
        ["--fps", "120", "--seconds", "0.5"],
        ["--attach", "Front Camera", "--camera-size", "1080x1920"],
    ]

    def check(self, *options):
        return subprocess.run([sys.executable, WATCH, "--usage-only", *options], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    def test_refused_in_watchs_words_with_its_usage_line(self):
        for options, message in self.REFUSED:
            with self.subTest(options=options):
                run = self.check(*options)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stderr.splitlines(),
                                 ["usage: scripts/watch [options] [-- COMMAND ...]", f"scripts/watch: error: {message}"])

    def test_taken(self):
        for options in self.TAKEN:
            with self.subTest(options=options):
                run = self.check(*options)
                self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_help_and_usage_errors_need_no_build(self):
        # scripts/watch without setup.sh beside it: an answer that needed the build would fail.
        folder = tempfile.mkdtemp(prefix="watch-alone-", dir=SCRATCH)
        for name in ("watch", "watch.py", "camera_list.py", "frame_picture.py"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), folder)
        script = os.path.join(folder, "watch")
        helped = subprocess.run(["bash", script, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(helped.returncode, 0, helped.stderr)
        self.assertTrue(helped.stdout.startswith("usage: scripts/watch [options] [-- COMMAND ...]\n"), helped.stdout)
        self.assertIn("--attach SLOT|NAME", helped.stdout)
        refused = subprocess.run(["bash", script, "--fps", "0"], capture_output=True, text=True, timeout=30)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("scripts/watch: error: argument --fps:", refused.stderr)

    def test_the_sizes_named_for_frames_a_whole_multiple_of_the_size(self):
        rows = [
            (("bgra", "640x480", 2), ["bgra 1280x480", "bgra 640x960"]),
            (("gray", "1280x720", 4), ["gray 2560x1440", "bgra 1280x720", "rgba 1280x720", "gray 5120x720",
                                       "gray 1280x2880"]),
            (("nv12", "640x480", 2), ["bgr24 640x480", "rgb24 640x480", "nv12 1280x480", "nv12 640x960"]),
            (("yuy2", "640x480", 2), ["bgra 640x480", "rgba 640x480", "yuy2 1280x480", "yuy2 640x960"]),
            (("bgra", "640x480", 3), ["bgra 1920x480", "bgra 640x1440"]),
        ]
        for arguments, fits in rows:
            with self.subTest(arguments=arguments):
                self.assertEqual(sizes_that_fit(*arguments), fits)

class CameraLines(unittest.TestCase):
    """The stand-in's lines, as --attach matches a friendly name and a slot in them."""

    def test_names_and_slots(self):
        slot_2 = slot_clsids()[1]
        rows = [
            (f'process=7 camera=camera1 friendlyName="Front Camera" sourceId="{slot_2}"', ("Front Camera", 2)),
            # The stand-in writes UTF-16 units outside printable ASCII, and quotes, as \uXXXX.
            (f'process=7 camera=camera1 friendlyName="Caf\\u00E9 \\u0022\\uD83D\\uDCF7\\u0022" '
             f'sourceId="{slot_2.lower()}"', ('Caf\u00e9 "\U0001F4F7"', 2)),
            ('process=7 camera=camera2 friendlyName="Test Pattern" sourceId="{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}"',
             ("Test Pattern", None)),
            ('process=7 camera=orphan friendlyName=null sourceId=null', (None, None)),
        ]
        for line, (name, slot) in rows:
            with self.subTest(line=line):
                cameras = parse_cameras([line], slot_clsids())
                self.assertEqual([(camera.name, camera.slot, camera.process) for camera in cameras], [(name, slot, 7)])
        self.assertEqual(parse_cameras(["READY", ""], slot_clsids()), [])
        self.assertEqual(len(slot_clsids()), 8)

if __name__ == "__main__":
    unittest.main()
