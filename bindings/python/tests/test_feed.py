"""FeedCamera against a stand-in feed host that speaks the protocol at a
pace the test sets: arguments, status lines, streaming state, what send()
takes and drops, and the pacing."""
import array
import faulthandler
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import quillmere._feed
from quillmere import (
    CameraNotSupportedError,
    FeedCamera,
    HostLostError,
    HostReportedError,
    HostStartError,
    QuillmereError,
    Streaming,
    VirtualCamera,
    frame_size,
)

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_feed.py")
FAKE_CLSID = "{7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F}"
SCRATCH = os.environ.get("QUILLMERE_TEST_SCRATCH") or tempfile.gettempdir()


class FakeHost:
    """A fake feed host with the given behaviour, and what it logged."""

    def __init__(self, **behaviour: object) -> None:
        self.log = os.path.join(tempfile.mkdtemp(prefix="python-feed-", dir=SCRATCH), "log")
        env = {**os.environ, "FAKE_FEED_LOG": self.log}
        env.update({f"FAKE_FEED_{key}": str(value) for key, value in behaviour.items()})
        # The fake ignores the host path, which must still name a file.
        self.options = {"host_path": FAKE, "launcher": [sys.executable, FAKE], "env": env, "ready_timeout": 30.0}

    def lines(self):
        try:
            with open(self.log) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def args(self):
        return json.loads(self.lines()[0][len("args "):])

    def frames(self):
        return [line.split(" ")[2] for line in self.lines() if line.startswith("frame ")]


def sha256(data) -> str:
    return hashlib.sha256(data).hexdigest()


def frame(size: int, seed: int) -> bytes:
    data = bytearray(size)
    data[::4096] = bytes((seed + i) & 0xFF for i in range(len(data[::4096])))
    return bytes(data)


def eventually(check, bound: float = 30.0) -> bool:
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.02)
    return check()


@pytest.fixture(scope="module", autouse=True)
def suite_bound(pytestconfig):
    """The suite passes in about 12 s: whatever hangs, it fails after 80 s
    with every thread's stack shown, sooner than a case's own bound
    (pytest-timeout's) would end it. The fake hosts end with their input."""
    def end() -> None:
        capture = pytestconfig.pluginmanager.getplugin("capturemanager")
        if capture is not None:
            capture.suspend_global_capture(in_=True)
        sys.stderr.write("\nthe suite has not ended within 80 s; every thread's stack:\n")
        sys.stderr.flush()
        faulthandler.dump_traceback(file=sys.stderr)
        os._exit(1)

    timer = threading.Timer(80, end)
    timer.daemon = True
    timer.start()
    yield
    timer.cancel()


def returns_within(bound: float, call) -> list:
    """[what call() returned], or [] if it had not returned within bound
    seconds; it runs on, on a thread of its own, and the test fails at once."""
    returned: list = []
    caller = threading.Thread(target=lambda: returned.append(call()), daemon=True)
    caller.start()
    caller.join(bound)
    return returned


@pytest.mark.parametrize("fmt, width, height, size", [
    ("bgra", 640, 480, 1228800), ("rgba", 640, 480, 1228800),
    ("bgr24", 640, 480, 921600), ("rgb24", 640, 480, 921600),
    ("gray", 640, 480, 307200), ("i420", 640, 480, 460800),
    ("nv12", 640, 480, 460800), ("yuy2", 640, 480, 614400),
    ("i420", 2, 2, 6), ("bgr24", 1, 1, 3), ("nv12", 7680, 7680, 88473600),
])
def test_frame_sizes(fmt, width, height, size):
    assert frame_size(fmt, width, height) == size


# With no file at the host path, arguments that passed would give
# HostStartError ("no QuillmereFeed.exe at ..."): these never get there.
MISSING = {"host_path": os.path.join(SCRATCH, "no-such-folder", "QuillmereFeed.exe"), "launcher": [sys.executable]}


@pytest.mark.parametrize("change, kind, message", [
    ({"width": 0}, ValueError, "width must be from 1 to 7680; it is 0"),
    ({"width": 7681}, ValueError, "width must be from 1 to 7680"),
    ({"height": -2}, ValueError, "height must be from 1 to 7680"),
    ({"width": 1.5}, TypeError, "width must be an integer"),
    ({"width": "640"}, TypeError, "width must be an integer"),
    ({"height": True}, TypeError, "height must be an integer"),
    ({"width": 641, "fmt": "nv12"}, ValueError, "width must be even for nv12"),
    ({"height": 481, "fmt": "i420"}, ValueError, "height must be even for i420"),
    ({"width": 3, "fmt": "yuy2"}, ValueError, "width must be even for yuy2"),
    ({"fmt": "argb"}, ValueError, "unknown format 'argb': use one of bgra, rgba, bgr24, rgb24, gray, i420, nv12, yuy2"),
    ({"fmt": "BGRA"}, ValueError, "unknown format 'BGRA'"),
    ({"fmt": 4}, TypeError, "fmt must be a string"),
    ({"friendly_name": ""}, ValueError, "friendly_name must not be empty"),
    ({"friendly_name": "Python\0Feed"}, ValueError, "friendly_name must not contain NUL"),
    ({"friendly_name": "n" * 4097}, ValueError, "at most 4096 UTF-16 code units; it is 4097"),
    ({"friendly_name": "\U0001F3A5" * 2049}, ValueError, "it is 4098"),
    ({"friendly_name": b"Python Feed"}, TypeError, "friendly_name must be a string"),
    ({"fps": 0}, ValueError, "fps must be from 1 to 120; it is 0"),
    ({"fps": 121}, ValueError, "fps must be from 1 to 120; it is 121"),
    ({"fps": -30}, ValueError, "fps must be from 1 to 120"),
    ({"fps": 29.97}, TypeError, "fps must be an integer"),
    ({"fps": 30.0}, TypeError, "fps must be an integer"),
    ({"fps": float("nan")}, TypeError, "fps must be an integer"),
    ({"fps": True}, TypeError, "fps must be an integer"),
    ({"fps": "60"}, TypeError, "fps must be an integer"),
    ({"launcher": "/usr/lib/wine/wine64"}, TypeError, "launcher must be a non-empty sequence of strings"),
])
def test_arguments_are_checked_before_anything_is_started(change, kind, message):
    arguments = {"friendly_name": "Python Feed", "width": 640, "height": 480, **MISSING, **change}
    with pytest.raises(kind) as caught:
        FeedCamera(**arguments).start()
    assert type(caught.value) is kind and message in str(caught.value)


@pytest.mark.parametrize("change", [
    {"width": 641, "height": 481},
    {"width": 7680, "height": 7680, "fmt": "nv12"},
    {"friendly_name": "n" * 4096},
    {"friendly_name": "\U0001F3A5" * 2048},
    {"fps": 1},
    {"fps": 120},
])
def test_arguments_at_the_limits_pass(change):
    arguments = {"friendly_name": "Python Feed", "width": 640, "height": 480, **MISSING, **change}
    with pytest.raises(HostStartError, match="no QuillmereFeed.exe at"):
        FeedCamera(**arguments).start()


def test_a_launcher_given_as_a_string_is_refused_by_virtual_camera_too():
    with pytest.raises(TypeError, match="launcher must be a non-empty sequence of strings"):
        VirtualCamera("Python Camera", FAKE_CLSID, launcher="/usr/lib/wine/wine64")


def test_ready_gives_the_slot_and_the_host_gets_the_arguments():
    host = FakeHost()
    camera = FeedCamera("Python Feed Camera", 640, 480, "nv12", **host.options)
    assert camera.clsid is None
    with camera:
        assert camera.clsid == FAKE_CLSID
        assert host.args() == ["Python Feed Camera", "nv12", "640x480@30"]
        assert (camera.width, camera.height, camera.fmt, camera.fps, camera.frame_size) == (640, 480, "nv12", 30, 460800)
        assert camera.pid > 0
        assert (camera.frames_sent, camera.frames_dropped, camera.streaming) == (0, 0, None)
        assert camera.wait_lost(0.1) is None
    assert camera.wait_lost(0) == 0


@pytest.mark.parametrize("fps", [1, 60, 120])
def test_the_rate_given_goes_to_the_host_after_the_size(fps):
    host = FakeHost()
    with FeedCamera("N", 1920, 1080, fps=fps, **host.options) as camera:
        assert host.args() == ["N", "bgra", f"1920x1080@{fps}"]
        assert camera.fps == fps


@pytest.mark.parametrize("line, check", [
    ("ERROR 0x80070020", lambda error: isinstance(error, HostReportedError) and error.hresult == 0x80070020),
    # The feed host's word for a system without the camera API: the loader's
    # statuses, read as the loader's refusal is.
    ("ERROR 0xC0000135", lambda error: isinstance(error, CameraNotSupportedError)
     and (error.symbol, error.hresult, error.exit_status) == ("STATUS_DLL_NOT_FOUND", 0xC0000135, None)
     and str(error).startswith("virtual cameras are not supported here: the camera API needs Windows 11 build "
                               "22000 or later (QuillmereFeed.exe reported ERROR 0xC0000135 STATUS_DLL_NOT_FOUND);")),
    ("ERROR 0xC0000139", lambda error: isinstance(error, CameraNotSupportedError)
     and (error.symbol, error.hresult, error.exit_status) == ("STATUS_ENTRYPOINT_NOT_FOUND", 0xC0000139, None)
     and str(error).startswith("virtual cameras are not supported here: the camera API needs Windows 11 build "
                               "22000 or later (QuillmereFeed.exe reported ERROR 0xC0000139 "
                               "STATUS_ENTRYPOINT_NOT_FOUND)")),
    ("READY", lambda error: "b'READY'" in str(error)),
    ("READY 7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F", lambda error: "unexpected status line" in str(error)),
    ("READY {7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5}", lambda error: "unexpected status line" in str(error)),
    ("READY {7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F} extra", lambda error: "unexpected status line" in str(error)),
])
def test_status_lines_other_than_ready_with_a_clsid(line, check):
    host = FakeHost(STATUS=line)
    with pytest.raises(QuillmereError) as caught:
        FeedCamera("N", 64, 64, **host.options).start()
    assert check(caught.value), caught.value
    if line.startswith("READY"):
        # A host that may hold a camera is told to end, not killed.
        assert host.lines()[-1] == "end 0"


def test_every_frame_taken_reaches_the_host_whole_and_in_order():
    host = FakeHost()
    with FeedCamera("N", 640, 480, **host.options) as camera:
        sent = []
        for seed in range(5):
            data = bytearray(frame(camera.frame_size, seed))
            # The host may hold the last frame before the writer has seen
            # its write done: then send() drops, until it has.
            assert eventually(lambda: camera.send(data)), "the last frame's write never ended"
            sent.append(sha256(data))
            # The caller's buffer is theirs again at once: the frame was copied.
            data[:] = bytes(len(data))
            assert eventually(lambda: len(host.frames()) == len(sent)), "the frame never arrived"
        assert host.frames() == sent
        assert camera.frames_sent == 5


SIZE = 64 * 48 * 4
DATA = frame(SIZE, 9)


@pytest.mark.parametrize("value", [
    DATA,
    bytearray(DATA),
    memoryview(b"--" + DATA)[2:],
    memoryview(DATA).cast("B", (48, 64 * 4)),
    array.array("f", DATA),
    memoryview(DATA).cast("I"),
], ids=["bytes", "bytearray", "memoryview at an offset", "two-dimensional", "float array", "uint32 view"])
def test_send_takes_any_contiguous_bytes_like_object(value):
    host = FakeHost()
    with FeedCamera("N", 64, 48, **host.options) as camera:
        assert camera.send(value) is True
        assert eventually(lambda: len(host.frames()) == 1), "the frame never arrived"
    assert host.frames() == [sha256(DATA)]


def test_send_takes_a_numpy_array_through_the_buffer_protocol():
    numpy = pytest.importorskip("numpy")
    host = FakeHost()
    image = numpy.zeros((48, 64, 4), numpy.uint8)
    image[..., 2] = numpy.arange(64, dtype=numpy.uint8)  # red rising left to right
    with FeedCamera("N", 64, 48, **host.options) as camera:
        assert camera.send(image) is True
        assert eventually(lambda: len(host.frames()) == 1)
        with pytest.raises(ValueError, match="C-contiguous"):
            camera.send(numpy.zeros((48, 64 * 2, 4), numpy.uint8)[:, ::2])
        with pytest.raises(ValueError, match="C-contiguous"):
            camera.send(numpy.asfortranarray(image))
    assert host.frames() == [sha256(image.tobytes())]


def test_send_refuses_a_wrong_size_and_what_is_not_bytes():
    host = FakeHost()
    with FeedCamera("N", 64, 48, "i420", **host.options) as camera:
        with pytest.raises(ValueError, match=r"^a 64x48 i420 frame is 4608 bytes; this one is 3072$"):
            camera.send(bytes(64 * 48))
        with pytest.raises(ValueError, match="is 4608 bytes; this one is 4609"):
            camera.send(bytes(4609))
        with pytest.raises(TypeError):
            camera.send("x" * 4608)  # type: ignore[arg-type]
        with pytest.raises(TypeError):
            camera.send([0] * 4608)  # type: ignore[arg-type]
        assert (camera.frames_sent, camera.frames_dropped) == (0, 0), "a refused frame is no drop"
    assert host.frames() == []


def test_a_frame_sent_while_one_is_being_written_is_dropped_without_waiting():
    # The host reads nothing for a while: the first frame stays in flight.
    host = FakeHost(STALL_MS=3000)
    with FeedCamera("N", 640, 480, **host.options) as camera:
        first = frame(camera.frame_size, 1)
        assert camera.send(first) is True
        results = []
        for i in range(20):
            time.sleep(0.01)
            results.append(camera.send(frame(camera.frame_size, 100 + i)))
        # All that while the host read nothing: no send() waited for it.
        assert host.frames() == []
        assert results == [False] * 20
        assert (camera.frames_sent, camera.frames_dropped) == (1, 20)
        assert eventually(lambda: len(host.frames()) == 1), "the first frame never arrived"
        second = frame(camera.frame_size, 2)
        assert eventually(lambda: camera.send(second)), "the next frame was never taken"
        assert eventually(lambda: len(host.frames()) == 2)
    # Nothing was queued: the host saw the first frame, then the one taken next.
    assert host.frames() == [sha256(first), sha256(second)]


def test_frames_faster_than_the_host_takes_them():
    host = FakeHost(PAUSE_MS=50)
    with FeedCamera("N", 640, 480, **host.options) as camera:
        taken = calls = 0
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            taken += camera.send(frame(camera.frame_size, calls))
            calls += 1
            time.sleep(0.005)
        assert camera.frames_sent == taken
        assert camera.frames_sent + camera.frames_dropped == calls
        assert camera.frames_dropped > 0, f"no drop in {calls} sends"
        assert eventually(lambda: len(host.frames()) == taken), f"{len(host.frames())} of {taken} arrived"
    assert len(host.frames()) == taken


def test_streaming_follows_a_consumer_starting_and_stopping():
    host = FakeHost(CUES="1:STREAMING 1280x720@60 NV12;2:IDLE;3:STREAMING 640x480@30 YUY2")
    with FeedCamera("N", 64, 48, **host.options) as camera:
        assert camera.wait_streaming(0.2) is None
        data = frame(camera.frame_size, 0)
        camera.send(data)
        assert camera.wait_streaming(30) == Streaming(1280, 720, 60, "NV12")
        assert camera.streaming == (1280, 720, 60, "NV12")
        assert camera.streaming.fps == 60
        assert eventually(lambda: camera.send(data))
        assert eventually(lambda: camera.streaming is None)
        assert eventually(lambda: camera.send(data))
        assert camera.wait_streaming(30) == Streaming(640, 480, 30, "YUY2")


def test_a_consumer_already_streaming_when_ready_is_written():
    host = FakeHost(CUES="0:STREAMING 1920x1080@120 YUY2")
    with FeedCamera("N", 64, 48, **host.options) as camera:
        assert camera.wait_streaming(30) == Streaming(1920, 1080, 120, "YUY2")


# Each line as the host's reader hands it over, to a camera not started.
@pytest.mark.parametrize("line, expected", [
    ("STREAMING 1280x720@60 NV12", Streaming(1280, 720, 60, "NV12")),
    ("STREAMING 640x480@1 YUY2", Streaming(640, 480, 1, "YUY2")),
    # A feed host of the release before rates: its types were at 30.
    ("STREAMING 1280x720 NV12", Streaming(1280, 720, 30, "NV12")),
    ("STREAMING 1280x720@ NV12", None),
    ("STREAMING 1280x720@60NV12", None),
    ("STREAMING 1280x720@-60 NV12", None),
    ("STREAMING 1280x720 @60 NV12", None),
])
def test_streaming_lines_with_and_without_a_rate(line, expected):
    camera = FeedCamera("N", 64, 48, **MISSING)
    camera._host_line(line.encode())
    assert camera.streaming == expected


def test_wait_streaming_wakes_when_another_thread_sees_the_consumer():
    host = FakeHost(CUES="1:STREAMING 640x480@30 NV12")
    with FeedCamera("N", 64, 48, **host.options) as camera:
        seen = []
        waiter = threading.Thread(target=lambda: seen.append(camera.wait_streaming(60)))
        waiter.start()
        camera.send(frame(camera.frame_size, 0))
        waiter.join(60)
        assert seen == [Streaming(640, 480, 30, "NV12")]


def test_after_close_send_refuses():
    host = FakeHost()
    camera = FeedCamera("N", 64, 48, **host.options)
    with pytest.raises(RuntimeError, match="not been started"):
        camera.send(frame(camera.frame_size, 0))
    with camera:
        pass
    with pytest.raises(QuillmereError, match="^cannot send: the feed has been closed$"):
        camera.send(frame(camera.frame_size, 0))
    assert returns_within(5, lambda: camera.wait_streaming(60)) == [None]


def test_the_host_killed_streaming_ends_send_refuses_close_raises():
    host = FakeHost(CUES="0:STREAMING 64x48@30 NV12")
    camera = FeedCamera("N", 64, 48, **host.options).start()
    assert camera.wait_streaming(30) is not None
    os.kill(camera.pid, signal.SIGKILL)
    assert camera.wait_lost(30) == -signal.SIGKILL
    assert camera.streaming is None
    # The host has ended: a wait for a consumer ends at once, not at its timeout.
    assert returns_within(5, lambda: camera.wait_streaming(60)) == [None]
    with pytest.raises(QuillmereError, match=r"^cannot send: the feed host has ended \(signal 9\)$"):
        camera.send(frame(camera.frame_size, 0))
    with pytest.raises(HostLostError):
        camera.close()


class FakeClock:
    """Time that moves only when slept in, or by the work the test does;
    every sleep oversleeps a little, as a real one does."""

    def __init__(self) -> None:
        self.now = 1000.0
        self.sleeps = 0

    def clock(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        assert seconds > 0
        self.sleeps += 1
        self.now += seconds + 0.002 + 0.003 * (self.sleeps % 3)


@pytest.fixture
def fake_clock(monkeypatch):
    fake = FakeClock()
    monkeypatch.setattr(quillmere._feed, "_clock", fake.clock)
    monkeypatch.setattr(quillmere._feed, "_sleep", fake.sleep)
    return fake


@pytest.mark.parametrize("fps", [None, 1, 60], ids=["default", "1", "60"])
def test_pacing_keeps_the_feeds_rate_over_1000_frames_without_drift(fake_clock, fps):
    camera = FeedCamera("N", 64, 48, **MISSING, **({} if fps is None else {"fps": fps}))
    rate = fps or 30
    start = fake_clock.now  # the schedule starts at the first call
    returns = []
    for index in range(1000):
        camera.sleep_until_next_frame()
        returns.append(fake_clock.now)
        fake_clock.now += (0.1 + 0.2 * (index % 2)) / rate  # the app's work for the next frame
    # Each frame returns within its oversleep of its own due time.
    for index, returned in enumerate(returns):
        due = start + (index + 1) / rate
        assert due <= returned < due + 0.009, (index, returned - due)


def test_pacing_skips_frames_missed_instead_of_hurrying(fake_clock):
    camera = FeedCamera("N", 64, 48, fps=30, **MISSING)
    start = fake_clock.now
    camera.sleep_until_next_frame()
    fake_clock.now += 0.5  # a stall of 15 frames
    camera.sleep_until_next_frame()  # late: returns at once
    late = fake_clock.now
    assert late == pytest.approx(start + 1 / 30 + 0.005 + 0.5)
    camera.sleep_until_next_frame()  # then on the schedule again
    assert start + 17 / 30 <= fake_clock.now < start + 17 / 30 + 0.009


EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "python", "feed.py")


@pytest.mark.parametrize("numpy, kind", [(True, "NumPy arrays"), (False, "bytes")], ids=["numpy", "bytes"])
def test_the_example_draws_while_a_consumer_watches(numpy, kind):
    if numpy:
        pytest.importorskip("numpy")
    host = FakeHost(CUES="0:STREAMING 640x360@30 NV12;10:IDLE")
    # Without NumPy: as if it were not installed.
    hide = "" if numpy else "sys.modules['numpy'] = None; "
    script = f"import runpy, sys; {hide}sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')"
    launcher = os.path.join(tempfile.mkdtemp(prefix="python-feed-example-", dir=SCRATCH), "launcher")
    with open(launcher, "w") as file:
        file.write(f"#!/bin/sh\nexec '{sys.executable}' '{FAKE}' \"$@\"\n")
    os.chmod(launcher, 0o755)
    source = os.path.join(HERE, "..", "src")
    result = subprocess.run([sys.executable, "-c", script, EXAMPLE, "3"], capture_output=True, timeout=60,
                            env={**host.options["env"], "QUILLMERE_LAUNCHER": launcher, "QUILLMERE_FEED_HOST": FAKE,
                                 "PYTHONPATH": source}, stdin=subprocess.DEVNULL, text=True, check=True)
    lines = result.stdout.splitlines()
    assert lines[:3] == [f"camera ready, slot {FAKE_CLSID}, frames as {kind}", "a consumer started: 640x360@30 NV12",
                         "the last consumer stopped"], result.stdout
    sent = re.fullmatch(r"sent (\d+) frames, dropped \d+", lines[3])
    assert len(lines) == 4 and sent, result.stdout
    assert int(sent.group(1)) >= 10
    assert len(host.frames()) == int(sent.group(1)), "every frame taken reached the host"
    assert host.args() == ["Quillmere Gradient", "bgra", "640x360@30"]
