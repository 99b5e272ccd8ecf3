#!/usr/bin/env python3
"""Shows what a feed camera shows: starts the feed host under Wine, feeds it
standard input or a command's output, attaches a consumer of the camera as
the frame server would, prints a line a second, and at the end writes a PNG
of the last frame the consumer received and prints its path, last. scripts/watch
runs it with the build's paths; the watch test runs it directly.

    watch.py --wine W --host FEEDHOST --consumer CONSUMER --cameras STANDIN_CAMERAS --work FOLDER
             [--format F] [--size WxH] [--fps N] [--camera-format NV12|YUY2] [--camera-size WxH]
             [--seconds N] [--png FILE] [-- COMMAND ...]

It ends when the time is up, at Ctrl-C, or when its input ends; each way
it ends the camera, and says whether any camera is left."""
import argparse
import os
import select
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_picture import frame_bytes, write_png, yuv_to_rgb  # noqa: E402

# What a feed camera offers (src/feed/source/FeedFormats.h).
CAMERA_SIZES = {"NV12": ("1280x720", "1920x1080", "640x480"), "YUY2": ("1920x1080", "1280x720", "640x480")}
# The bytes of a pixel, for the input's frame rate (the feed host checks the format itself).
INPUT_BYTES = {"bgra": 4, "rgba": 4, "bgr24": 3, "rgb24": 3, "gray": 1, "i420": 1.5, "nv12": 1.5, "yuy2": 2}
READY_BOUND = 120.0


# wine64 can end by SIGKILL or SIGSEGV once the program in it has returned,
# Wine's doing (docs/linux-ci.md, item 8): with no camera left, the feed host
# ended as it should.
WINE_ENDS = (-signal.SIGKILL, -signal.SIGSEGV)


def note(text):
    print(f"watch: {text}", file=sys.stderr, flush=True)


def windows_path(path):
    """Wine shows the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def parse(argv):
    command = []
    if "--" in argv:
        at = argv.index("--")
        argv, command = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(
        prog="scripts/watch", usage="scripts/watch [options] [-- COMMAND ...]",
        description="Shows what a feed camera shows: your frames from standard input, or from the standard "
        "output of a COMMAND given after --.")
    parser.add_argument("--wine", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--host", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--consumer", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--cameras", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--work", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--format", default="bgra", help="the frames' format, as the feed host takes it (bgra)")
    parser.add_argument("--size", default="1280x720", help="the frames' size (1280x720)")
    parser.add_argument("--fps", type=int, default=30,
                        help="the feed's rate, which the camera offers, as the feed host takes it (30)")
    parser.add_argument("--camera-format", default="NV12", choices=("NV12", "YUY2"),
                        help="what the consumer asks the camera for (NV12)")
    parser.add_argument("--camera-size", help="the size the consumer asks for: the frames' if the camera offers "
                        "it, or else 1280x720")
    parser.add_argument("--seconds", type=float, help="end after this long")
    parser.add_argument("--png", help="where the last frame goes (last-frame.png in the work folder)")
    args = parser.parse_args(argv)
    args.command = command
    offered = CAMERA_SIZES[args.camera_format]
    if args.camera_size is None:
        args.camera_size = args.size if args.size in offered else "1280x720"
    elif args.camera_size not in offered:
        parser.error(f"the camera offers {args.camera_format} at {', '.join(offered)}, not {args.camera_size}")
    args.png = args.png or os.path.join(args.work, "last-frame.png")
    return args


class Lines:
    """A process's standard output, a line at a time, read on a thread of its
    own so that a wait for a line has a bound."""

    def __init__(self, stream):
        self._lines = []
        self._ended = False
        self._changed = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self._changed:
                self._lines.append(raw.decode(errors="replace").rstrip("\r\n"))
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def next(self, bound):
        """The next line, or None at the end or past the bound."""
        end = time.monotonic() + bound
        with self._changed:
            while not self._lines and not self._ended and time.monotonic() < end:
                self._changed.wait(end - time.monotonic())
            return self._lines.pop(0) if self._lines else None


class Feed:
    """The feed host, and the copy of the frames into its standard input."""

    def __init__(self, args, env):
        self.args = args
        # A session of its own, as scripts/run does: Ctrl-C reaches this
        # script and the producer, and the host ends by its input's end.
        self.process = subprocess.Popen(
            ["setarch", "--addr-no-randomize", args.wine, args.host, "Quillmere Watch", args.format,
             f"{args.size}@{args.fps}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, start_new_session=True)
        self.lines = Lines(self.process.stdout)
        self.frame = 0
        self.state = "IDLE"
        self.copied = 0
        self.input_ended = threading.Event()

    def ready(self):
        """The slot's CLSID, or None and the line that came instead."""
        line = self.lines.next(READY_BOUND)
        if line is None or not line.startswith("READY {"):
            return None, line
        # The host has taken the format and size, so they parse.
        width, height = (int(side) for side in self.args.size.split("x"))
        self.frame = int(INPUT_BYTES[self.args.format] * width * height)
        return line.split(" ", 1)[1], line

    def feed_from(self, source):
        threading.Thread(target=self._copy, args=(source,), daemon=True).start()

    def _copy(self, source):
        pauses = PauseCheck(self)
        try:
            while True:
                waited = time.monotonic()
                select.select([source], [], [])
                pauses.paused(time.monotonic() - waited)
                chunk = os.read(source, 1 << 20)
                if not chunk:
                    break
                self.process.stdin.write(chunk)
                self.process.stdin.flush()
                self.copied += len(chunk)
        except (OSError, ValueError):
            pass  # the host's input was closed, or the host has gone
        self.input_ended.set()


    def poll_state(self):
        while True:
            line = self.lines.next(0)
            if line is None:
                return self.state
            if line.startswith("STREAMING") or line == "IDLE":
                self.state = line

    def end(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            note("the feed host did not end within 60 s of its input's end; killed")
            self.process.kill()
            return self.process.wait()


class PauseCheck:
    """A producer paced at its frame rate pauses between whole frames; one
    whose frames are not the size the host was given pauses inside them.
    The pipe carries no sizes, so this is the one sign: after the first ten
    pauses, a warning if most came inside a frame."""
    PAUSE = 0.015
    COUNTED = 10

    def __init__(self, feed):
        self.feed = feed
        self.pauses = 0
        self.inside = 0

    def paused(self, seconds):
        if seconds < self.PAUSE or self.pauses >= self.COUNTED or not self.feed.frame:
            return
        self.pauses += 1
        self.inside += self.feed.copied % self.feed.frame != 0
        if self.pauses == self.COUNTED and self.inside > self.COUNTED // 2:
            args = self.feed.args
            note(f"the input paused inside a frame {self.inside} times of its first {self.COUNTED} pauses: are "
                 f"its frames {args.format} {args.size}, {self.feed.frame} bytes each?")


class Consumer:
    """feed_consumer, one command at a time."""

    def __init__(self, args, clsid, env):
        self.process = subprocess.Popen(
            ["setarch", "--addr-no-randomize", args.wine, args.consumer, clsid, args.camera_format,
             args.camera_size],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, start_new_session=True)
        self.lines = Lines(self.process.stdout)

    def command(self, text, answer, bound=60.0):
        try:
            self.process.stdin.write(f"{text}\n".encode())
            self.process.stdin.flush()
        except OSError:
            return None
        line = self.lines.next(bound)
        if line is None or not line.startswith(answer):
            note(f"the consumer answered {text.split()[0]!r} with {line!r}")
            return None
        return line

    def end(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        self.lines.next(30)  # ENDED
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def cameras_left(args, env):
    run = subprocess.run(["setarch", "--addr-no-randomize", args.wine, args.cameras], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return run.stdout.decode(errors="replace").splitlines()


def main(argv):
    args = parse(argv)
    os.makedirs(args.work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("STANDIN_")}
    env.setdefault("WINEDEBUG", "-all")
    env["STANDIN_CAMERAS"] = windows_path(os.path.join(args.work, "cameras"))
    env["STANDIN_JOURNAL"] = windows_path(os.path.join(args.work, "journal"))

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    feed = Feed(args, env)
    clsid, line = feed.ready()
    if clsid is None:
        status = feed.end()
        said = f"said {line!r} and " if line else ""
        note(f"the feed host {said}ended with status {status} before READY" +
             (" (its usage error is above)" if status == 2 else ""))
        return 2 if status == 2 else 1
    producer = None
    if args.command:
        producer = subprocess.Popen(args.command, stdout=subprocess.PIPE)
        feed.feed_from(producer.stdout.fileno())
    else:
        if sys.stdin.isatty():
            note("no frames: pipe them into scripts/watch, or give a command after --")
        feed.feed_from(sys.stdin.fileno())
    note(f"the feed camera is {clsid}; {args.format} {args.size}@{args.fps} in, {args.camera_format} "
         f"{args.camera_size} out; Ctrl-C ends it")

    consumer = Consumer(args, clsid, env)
    status = 0
    saved = None
    started = time.monotonic()
    if consumer.command("start", "STARTED") is None:
        status = 1
    else:
        last = (started, 0, 0)
        samples = 0
        centre = None
        while not stop.is_set() and not feed.input_ended.is_set():
            if args.seconds is not None and time.monotonic() - started >= args.seconds:
                break
            line = consumer.command("sample", "SAMPLE ")
            if line is None:
                status = 1
                break
            samples += 1
            centre = [int(value) for value in line.split()[1:]]
            now = time.monotonic()
            if now - last[0] >= 1.0:
                span = now - last[0]
                frames_in = (feed.copied - last[1]) / feed.frame / span
                print(f"{now - started:5.1f} s  in {frames_in:5.1f} frames/s  camera {(samples - last[2]) / span:5.1f} "
                      f"frames/s  centre YUV {centre[0]} {centre[1]} {centre[2]}  "
                      f"RGB {' '.join(str(c) for c in yuv_to_rgb(*centre))}  {feed.poll_state()}", flush=True)
                last = (now, feed.copied, samples)
        if status == 0:
            # The last frame, taken before the host's input ends.
            raw = os.path.join(args.work, "last-frame.raw")
            if consumer.command(f"save {windows_path(raw)}", "SAVED ") is None:
                status = 1
            else:
                with open(raw, "rb") as frame:
                    data = frame.read()
                width, height = (int(side) for side in args.camera_size.split("x"))
                write_png(args.png, data, args.camera_format, width, height)
                saved = args.png
            consumer.command("stop", "STOPPED")
    consumer.end()
    if producer is not None and producer.poll() is None:
        producer.terminate()
    host_status = feed.end()
    if producer is not None:
        producer.wait()
    left = cameras_left(args, env)
    if host_status in WINE_ENDS and not left:
        name = signal.Signals(-host_status).name
        note(f"wine64 ended by {name} once the feed host had returned: Wine's doing, not the host's")
        notes = os.environ.get("QUILLMERE_WINE_ENDS")  # the test suite's count of them
        if notes:
            with open(notes, "a", encoding="utf-8") as file:
                file.write(f"{name} scripts/watch: the feed host\n")
    elif host_status != 0:
        note(f"the feed host exited with status {host_status}")
        status = 1
    note("no camera is left" if not left else f"cameras left: {'; '.join(left)}")
    if left:
        status = 1
    if saved:
        print(saved, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
