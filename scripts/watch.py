#!/usr/bin/env python3
"""Shows what a feed camera shows: starts the feed host under Wine, feeds it
standard input or a command's output, attaches a consumer of the camera as
the frame server would, prints a line a second, and at the end writes a PNG
of the last frame the consumer received and prints its path, last. With
--attach it starts no feed host: it shows a feed that another program runs
in the same prefix. scripts/watch runs it with the build's paths; the watch
test runs it directly.

    watch.py --wine W --host FEEDHOST --consumer CONSUMER --cameras STANDIN_CAMERAS --work FOLDER
             [--format F] [--size WxH] [--fps N] [--camera-format NV12|YUY2] [--camera-size WxH]
             [--seconds N] [--png FILE] [--attach SLOT|NAME] [-- COMMAND ...]

It ends when the time is up, at Ctrl-C, or when its input ends; each way
it ends the camera, and says whether any camera is left. It exits 0, 1 when
something failed or no frame came, and 2 for a usage error."""
import argparse
import math
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_list import list_cameras, parse as parse_cameras, slot_clsids  # noqa: E402
from frame_picture import write_png, yuv_to_rgb  # noqa: E402

# What a feed camera offers besides the feed's own size (src/feed/source/FeedFormats.h).
CAMERA_SIZES = {"NV12": ("1280x720", "1920x1080", "640x480"), "YUY2": ("1920x1080", "1280x720", "640x480")}
# The largest feed offered at its own size, either way up (src/feed/FeedChannel.h).
OWN_TYPE_LONG_SIDE, OWN_TYPE_SHORT_SIDE = 3840, 2160
# The bytes of a pixel, for the input's frame rate (the feed host checks the format itself).
INPUT_BYTES = {"bgra": 4, "rgba": 4, "bgr24": 3, "rgb24": 3, "gray": 1, "i420": 1.5, "nv12": 1.5, "yuy2": 2}
# The feed host's rates (src/feed/FeedChannel.h).
MIN_RATE, MAX_RATE = 1, 120
READY_BOUND = 120.0
CLASS_NOT_REGISTERED = 0x80040154  # REGDB_E_CLASSNOTREG, from COM for a slot nobody registered
# What a producer is given to end once watch has stopped taking its frames:
# first to end on SIGTERM while what it still writes is thrown away, then,
# with its pipe closed, to end on its write's failure.
PRODUCER_DRAIN_BOUND = 3.0
PRODUCER_CLOSED_BOUND = 2.0
SIZE = re.compile(r"^([1-9][0-9]*)x([1-9][0-9]*)$")


# wine64 can end by SIGKILL or SIGSEGV once the program in it has returned,
# Wine's doing (docs/linux-ci.md, item 8): with no camera left, the feed host
# ended as it should.
WINE_ENDS = (-signal.SIGKILL, -signal.SIGSEGV)


def note(text):
    print(f"watch: {text}", file=sys.stderr, flush=True)


def windows_path(path):
    """Wine shows the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def rate(text):
    """--fps, in the feed host's rule, said in watch's words."""
    if not re.fullmatch(r"[1-9][0-9]*", text) or not MIN_RATE <= int(text) <= MAX_RATE:
        raise argparse.ArgumentTypeError(
            f"the rate must be a whole number of frames a second from {MIN_RATE} to {MAX_RATE}; it is {text!r}")
    return int(text)


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"the time must be a number of seconds more than 0; it is {text!r}")
    return value


def sides(size):
    """(width, height) of a WxH, or None."""
    seen = SIZE.match(size or "")
    return (int(seen.group(1)), int(seen.group(2))) if seen else None


def offers_own_size(size):
    """Whether the camera offers the feed's own size as a type (OffersOwnSize)."""
    both = sides(size)
    if both is None:
        return False
    width, height = both
    return (width % 2 == 0 and height % 2 == 0 and max(both) <= OWN_TYPE_LONG_SIDE and
            min(both) <= OWN_TYPE_SHORT_SIDE)


def offered_sizes(camera_format, size):
    """The sizes a feed of this size offers in the format, its own first."""
    standard = CAMERA_SIZES[camera_format]
    return ((size,) if offers_own_size(size) and size not in standard else ()) + standard


def sizes_that_fit(fmt, size, times):
    """Frames of `times` times a --size frame's bytes: the formats and sizes
    such a frame has, likeliest first: both sides scaled alike, the same size
    in a format of more bytes a pixel, one side scaled."""
    width, height = sides(size)
    fits = []
    scale = math.isqrt(times)
    if scale * scale == times:
        fits.append(f"{fmt} {width * scale}x{height * scale}")
    fits += [f"{other} {size}" for other, each in INPUT_BYTES.items() if each == INPUT_BYTES[fmt] * times]
    fits += [f"{fmt} {width * times}x{height}", f"{fmt} {width}x{height * times}"]
    return list(dict.fromkeys(fits))


def parse(argv):
    command = []
    if "--" in argv:
        at = argv.index("--")
        argv, command = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(
        prog="scripts/watch", usage="scripts/watch [options] [-- COMMAND ...]", allow_abbrev=False,
        description="Shows what a feed camera shows: your frames from standard input, or from the standard "
        "output of a COMMAND given after --; or, with --attach, a feed another program runs in WINEPREFIX. "
        "Exits 0, 1 when something failed or no frame came, 2 for a usage error.")
    parser.add_argument("--wine", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--host", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--consumer", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--cameras", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--work", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--format", default="bgra", help="the frames' format, as the feed host takes it (bgra)")
    parser.add_argument("--size", help="the frames' size (1280x720); with --attach, the feed's, to see it at "
                        "its own size")
    parser.add_argument("--fps", type=rate, default=30,
                        help="the feed's rate, which the camera offers, from 1 to 120 (30)")
    parser.add_argument("--camera-format", default="NV12", choices=("NV12", "YUY2"),
                        help="what the consumer asks the camera for (NV12)")
    parser.add_argument("--camera-size", help="the size the consumer asks for, one the camera offers: the "
                        "frames' own if it offers that, or else 1280x720")
    parser.add_argument("--seconds", type=seconds, help="end after this long")
    parser.add_argument("--png", help="where the last frame goes (last-frame.png in the work folder)")
    parser.add_argument("--attach", metavar="SLOT|NAME",
                        help="show the running feed of this slot (1 to 8) or friendly name instead of one of "
                        "watch's own")
    args = parser.parse_args(argv)
    args.command = command
    if args.attach is not None and command:
        parser.error("--attach shows a feed that runs already: it takes no command")
    if args.attach is None and args.size is None:
        args.size = "1280x720"
    if args.camera_size is None:
        args.camera_size = args.size if offers_own_size(args.size) else "1280x720"
    elif args.attach is None or args.size is not None:
        offered = offered_sizes(args.camera_format, args.size)
        if args.camera_size not in offered:
            parser.error(f"the camera of a {args.size} feed offers {args.camera_format} at {', '.join(offered)}, "
                         f"not {args.camera_size}")
    elif sides(args.camera_size) is None:
        parser.error(f"--camera-size: a size is <width>x<height>; it is {args.camera_size!r}")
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
    """The feed host, and the copy of the frames into its standard input:
    whole frames only, so that the host never gets part of one when watch
    stops."""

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
        self.read = 0    # bytes taken from the input
        self.copied = 0  # bytes of whole frames passed on
        self.left_over = 0  # bytes of a part frame when the input ended
        self.input_ended = threading.Event()
        self._stopping = threading.Event()
        self._copier = None

    def ready(self):
        """The slot's CLSID, or None and the line that came instead."""
        line = self.lines.next(READY_BOUND)
        if line is None or not line.startswith("READY {"):
            return None, line
        # The host has taken the format and size, so they parse.
        width, height = sides(self.args.size)
        self.frame = int(INPUT_BYTES[self.args.format] * width * height)
        return line.split(" ", 1)[1], line

    def feed_from(self, source):
        self._copier = threading.Thread(target=self._copy, args=(source,), daemon=True)
        self._copier.start()

    def _copy(self, source):
        pauses = PauseCheck(self)
        pending = bytearray()
        host = self.process.stdin.fileno()
        idle_since = time.monotonic()
        try:
            while not self._stopping.is_set():
                # Bounded, so that a stop is seen while the input is quiet.
                readable, _, _ = select.select([source], [], [], 0.1)
                if not readable:
                    continue
                pauses.paused(time.monotonic() - idle_since)
                chunk = os.read(source, 1 << 20)
                if not chunk:
                    self.left_over = len(pending)
                    self.input_ended.set()
                    break
                self.read += len(chunk)
                pending += chunk
                whole = len(pending) - len(pending) % self.frame
                if whole:
                    with memoryview(pending) as view:
                        sent = 0
                        while sent < whole:
                            sent += os.write(host, view[sent:whole])
                    del pending[:whole]
                    self.copied += whole
                idle_since = time.monotonic()
        except OSError:
            self.input_ended.set()  # the host has gone, or the input failed

    def stop_copying(self):
        """Stops taking the input, once the frame being written is written."""
        self._stopping.set()
        if self._copier is not None:
            self._copier.join(30)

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


def end_producer(producer):
    """A producer blocked writing to a pipe nobody reads would never see
    SIGTERM's end (ffmpeg's handler only sets a flag), so what it still
    writes is read and thrown away while it ends; then its pipe is closed,
    which fails its next write, and one that still runs is killed. Its exit
    status, or None when it had ended by itself before."""
    ended_before = producer.poll() is not None
    if not ended_before:
        producer.terminate()
    end = time.monotonic() + PRODUCER_DRAIN_BOUND
    pipe = producer.stdout.fileno()
    try:
        while producer.poll() is None and time.monotonic() < end:
            readable, _, _ = select.select([pipe], [], [], 0.05)
            if readable and not os.read(pipe, 1 << 20):
                break
    except OSError:
        pass
    producer.stdout.close()
    try:
        producer.wait(PRODUCER_CLOSED_BOUND)
    except subprocess.TimeoutExpired:
        note(f"{producer.args[0]} did not end within {PRODUCER_DRAIN_BOUND + PRODUCER_CLOSED_BOUND:g} s of "
             "SIGTERM; killed")
        producer.kill()
        producer.wait()
    return producer.returncode if ended_before else None


class PauseCheck:
    """A producer paced at its frame rate pauses between whole frames; one
    whose frames are not the size the host was given pauses inside them.
    The pipe carries no sizes, so this is the one sign. A busy machine also
    stalls a producer inside a frame now and then, while a paced producer
    of the right size still pauses at most frames' ends; so of the first
    ten pauses after the first byte, a warning only if at most one fell
    between frames."""
    PAUSE = 0.015
    COUNTED = 10
    BETWEEN_AT_MOST = 1

    def __init__(self, feed):
        self.feed = feed
        self.pauses = 0
        self.inside = 0

    def paused(self, seconds):
        if seconds < self.PAUSE or self.pauses >= self.COUNTED or not self.feed.frame or not self.feed.read:
            return
        self.pauses += 1
        self.inside += self.feed.read % self.feed.frame != 0
        if self.pauses == self.COUNTED and self.COUNTED - self.inside <= self.BETWEEN_AT_MOST:
            args = self.feed.args
            note(f"the input paused inside a frame {self.inside} times of its first {self.COUNTED} pauses: are "
                 f"its frames {args.format} {args.size}, {self.feed.frame} bytes each?")


class RateCheck:
    """Frames a whole number of times the size of --size pause between
    frames, so PauseCheck passes them; but paced at --fps, they come in at
    that many times --fps. Two seconds in a row at about the same whole
    multiple, 2 or more, get one warning that names the sizes that fit."""
    CLOSE = 0.1  # of the multiple's rate

    def __init__(self, args):
        self.args = args
        self.multiple = None
        self.said = False

    def second(self, frames_in):
        if self.said:
            return
        times = round(frames_in / self.args.fps)
        if times < 2 or abs(frames_in - times * self.args.fps) > self.CLOSE * times * self.args.fps:
            self.multiple = None
            return
        if self.multiple == times:
            args = self.args
            fits = sizes_that_fit(args.format, args.size, times)
            faster = (f"; if they come at {times * args.fps}, give --fps {times * args.fps}"
                      if times * args.fps <= MAX_RATE else "")
            note(f"the input comes at {frames_in:.1f} frames a second of {args.format} {args.size}, about {times} "
                 f"times --fps {args.fps}: if its frames come at {args.fps} a second, each is {times} frames' "
                 f"bytes, as {' or '.join(fits)} would be{faster}")
            self.said = True
        self.multiple = times


class Consumer:
    """feed_consumer, one command at a time."""

    def __init__(self, args, clsid, env):
        self.process = subprocess.Popen(
            ["setarch", "--addr-no-randomize", args.wine, args.consumer, clsid, args.camera_format,
             args.camera_size],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, start_new_session=True)
        self.lines = Lines(self.process.stdout)
        self.answer = None  # the last line it wrote

    def command(self, text, answer, bound=60.0):
        try:
            self.process.stdin.write(f"{text}\n".encode())
            self.process.stdin.flush()
        except OSError:
            pass  # it has ended: its last line, if any, says why
        line = self.answer = self.lines.next(bound)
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


def find_feed(args, env):
    """The CLSID of the feed --attach names, or None after saying why."""
    slots = slot_clsids()
    cameras = [camera for camera in parse_cameras(list_cameras(args.wine, args.cameras, env), slots) if camera.slot]
    where = env.get("WINEPREFIX", "the default prefix")
    if re.fullmatch(r"[1-8]", args.attach):
        slot = int(args.attach)
        if not any(camera.slot == slot for camera in cameras):
            note(f"no camera of slot {slot} is listed in {where}; unless a feed host serves it, the camera shows "
                 "its slate")
        return slots[slot - 1]
    named = sorted((camera for camera in cameras if camera.name == args.attach), key=lambda camera: camera.slot)
    if len(named) == 1:
        return named[0].source_id.upper()
    if named:
        note(f"{len(named)} feeds are named {args.attach!r}: " + "; ".join(camera.describe() for camera in named) +
             ". Give the slot instead: --attach " + " or --attach ".join(str(camera.slot) for camera in named))
    else:
        running = "; ".join(camera.describe() for camera in cameras) or "none"
        note(f"no feed named {args.attach!r} runs in {where}; the feeds there: {running}")
    return None


def report_line(elapsed, frames_in, camera_rate, centre, state):
    rates = f"camera {camera_rate:5.1f} frames/s"
    if frames_in is not None:
        rates = f"in {frames_in:5.1f} frames/s  {rates}"
    print(f"{elapsed:5.1f} s  {rates}  centre YUV {centre[0]} {centre[1]} {centre[2]}  "
          f"RGB {' '.join(str(c) for c in yuv_to_rgb(*centre))}  {state}", flush=True)


def cameras_left(args, env, clsid):
    """The cameras still listed for the slot watch's feed host took."""
    return [camera.describe() for camera in parse_cameras(list_cameras(args.wine, args.cameras, env), slot_clsids())
            if (camera.source_id or "").upper() == clsid.upper()]


def no_frame_came(feed):
    args = feed.args
    if feed.read == 0:
        return f"no frame came: the input ended before its first byte (one {args.format} {args.size} frame is " \
               f"{feed.frame} bytes); the PNG shows the camera's slate"
    return f"no frame came: the input ended after {feed.read} bytes, less than one {args.format} {args.size} " \
           f"frame of {feed.frame}; the PNG shows the camera's slate"


def main(argv):
    args = parse(argv)
    os.makedirs(args.work, exist_ok=True)
    # The stand-in's own settings stay out, but for the folder where it
    # lists cameras, so that watch sees the cameras another program's feed
    # host lists there.
    env = {k: v for k, v in os.environ.items() if not k.startswith("STANDIN_") or k == "STANDIN_CAMERAS"}
    env.setdefault("WINEDEBUG", "-all")

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    feed = None
    producer = None
    if args.attach is not None:
        clsid = find_feed(args, env)
        if clsid is None:
            return 1
        note(f"attached to {clsid}; {args.camera_format} {args.camera_size} out; Ctrl-C ends it")
    else:
        feed = Feed(args, env)
        clsid, line = feed.ready()
        if clsid is None:
            status = feed.end()
            said = f"said {line!r} and " if line else ""
            note(f"the feed host {said}ended with status {status} before READY" +
                 (" (its usage error is above)" if status == 2 else ""))
            return 2 if status == 2 else 1
        if args.command:
            try:
                producer = subprocess.Popen(args.command, stdout=subprocess.PIPE)
            except OSError as error:
                note(f"cannot run {args.command[0]}: {error.strerror}")
                feed.end()
                return 1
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
        if (consumer.answer or "").startswith(f"FAILED activate 0x{CLASS_NOT_REGISTERED:08X}"):
            note(f"no feed source is registered for {clsid} in {env.get('WINEPREFIX', 'the default prefix')}")
        elif args.attach is not None:
            note(f"does the feed offer {args.camera_format} {args.camera_size}? It does at its own size, given "
                 "as --size; without --size, watch asks for 1280x720, which every feed camera offers")
        status = 1
    else:
        last = (started, 0, 0)
        samples = 0
        centre = None
        rates = RateCheck(args)
        while not stop.is_set() and not (feed and feed.input_ended.is_set()):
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
                if feed is not None:
                    frames_in = (feed.copied - last[1]) / feed.frame / span
                    report_line(now - started, frames_in, (samples - last[2]) / span, centre, feed.poll_state())
                    rates.second(frames_in)
                else:
                    report_line(now - started, None, (samples - last[2]) / span, centre,
                                f"{args.camera_format} {args.camera_size}")
                last = (now, feed.copied if feed else 0, samples)
        if status == 0:
            # The last frame, taken before the host's input ends.
            raw = os.path.join(args.work, "last-frame.raw")
            if consumer.command(f"save {windows_path(raw)}", "SAVED ") is None:
                status = 1
            else:
                with open(raw, "rb") as frame:
                    data = frame.read()
                width, height = sides(args.camera_size)
                write_png(args.png, data, args.camera_format, width, height)
                saved = args.png
            consumer.command("stop", "STOPPED")
    consumer.end()
    if feed is not None:
        status = end_feed(args, env, feed, producer, clsid, status, interrupted=stop.is_set())
    if saved:
        print(saved, flush=True)
    return status


def end_feed(args, env, feed, producer, clsid, status, interrupted):
    """Stops taking frames, ends the producer and the feed host, and says
    what is left; the run's status. Ctrl-C reaches the producer too, so its
    status then says nothing of its own."""
    feed.stop_copying()
    if producer is not None:
        ended = end_producer(producer)
        if ended not in (None, 0) and not interrupted:
            note(f"{args.command[0]} exited with status {ended} before watch ended")
    else:
        # A producer piped in sees its next write fail.
        os.close(sys.stdin.fileno())
    if feed.input_ended.is_set() and feed.left_over and feed.copied:
        note(f"the input ended inside a frame; dropped its {feed.left_over} of {feed.frame} bytes")
    if feed.copied == 0:
        note(no_frame_came(feed))
        status = 1
    host_status = feed.end()
    left = cameras_left(args, env, clsid)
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
    return 1 if left else status


# scripts/watch checks its arguments this way before it builds anything.
USAGE_ONLY = ["--wine", "", "--host", "", "--consumer", "", "--cameras", "", "--work", ""]

if __name__ == "__main__":
    if sys.argv[1:2] == ["--usage-only"]:
        parse(USAGE_ONLY + sys.argv[2:])
        sys.exit(0)
    sys.exit(main(sys.argv[1:]))
