"""FeedCamera: a camera that shows the app's own frames, written one after
another to the standard input of QuillmereFeed.exe."""
import math
import os
import re
import subprocess
import threading
import time
from typing import TYPE_CHECKING, Callable, Dict, List, Mapping, NamedTuple, Optional, Sequence

from . import _process
from ._camera import VirtualCamera
from ._errors import QuillmereError, describe_exit

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

FEED_HOST_PATH = os.path.join(_process.BIN, "QuillmereFeed.exe")

# Bytes per frame of each input format the feed host takes: rows packed,
# chroma planes (or pairs) at half resolution for the YUV formats.
_FRAME_BYTES: Dict[str, Callable[[int, int], int]] = {
    "bgra": lambda w, h: w * h * 4,
    "rgba": lambda w, h: w * h * 4,
    "bgr24": lambda w, h: w * h * 3,
    "rgb24": lambda w, h: w * h * 3,
    "gray": lambda w, h: w * h,
    "i420": lambda w, h: w * h * 3 // 2,
    "nv12": lambda w, h: w * h * 3 // 2,
    "yuy2": lambda w, h: w * h * 2,
}
_YUV_FORMATS = frozenset(("i420", "nv12", "yuy2"))

FEED_FORMATS = tuple(_FRAME_BYTES)
"""The formats FeedCamera takes, by name; each gives the byte order in memory."""
MAX_FEED_SIZE = 7680
"""The largest width or height the feed host takes."""
MAX_FEED_FPS = 120
"""The highest rate the feed host takes, in frames a second."""
DEFAULT_FEED_FPS = 30
"""The feed's rate when none is given, and a STREAMING line's without one."""
# The name goes on the host's command line, at most 32,767 UTF-16 units with
# the program's path; quoting can double it. This leaves room for a long path.
MAX_FRIENDLY_NAME_LENGTH = 4096
"""The longest friendly name, in UTF-16 code units."""

_READY = re.compile(rb"READY (\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})")
# A feed host of the release before rates writes no @<fps>: its types were all at 30.
_STREAMING = re.compile(rb"STREAMING (\d+)x(\d+)(?:@(\d+))? (\S+)")

# The pacing's clock, replaced by the tests.
_clock = time.monotonic
_sleep = time.sleep


def frame_size(fmt: str, width: int, height: int) -> int:
    """The size in bytes of one frame; raises as FeedCamera's checks do."""
    _check_format(fmt, width, height)
    return _FRAME_BYTES[fmt](width, height)


def _check_format(fmt: str, width: int, height: int) -> None:
    if not isinstance(fmt, str):
        raise TypeError("fmt must be a string")
    if fmt not in _FRAME_BYTES:
        raise ValueError(f"unknown format {fmt!r}: use one of {', '.join(FEED_FORMATS)}")
    for name, value in (("width", width), ("height", height)):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError(f"{name} must be an integer")
        if not 1 <= value <= MAX_FEED_SIZE:
            raise ValueError(f"{name} must be from 1 to {MAX_FEED_SIZE}; it is {value}")
        if fmt in _YUV_FORMATS and value % 2:
            raise ValueError(f"{name} must be even for {fmt}; it is {value}")


def _check_fps(fps: int) -> None:
    if not isinstance(fps, int) or isinstance(fps, bool):
        raise TypeError("fps must be an integer")
    if not 1 <= fps <= MAX_FEED_FPS:
        raise ValueError(f"fps must be from 1 to {MAX_FEED_FPS}; it is {fps}")


def _check_friendly_name(friendly_name: str) -> None:
    if not isinstance(friendly_name, str):
        raise TypeError("friendly_name must be a string")
    if not friendly_name:
        raise ValueError("friendly_name must not be empty")
    if "\0" in friendly_name:
        raise ValueError("friendly_name must not contain NUL")
    units = len(friendly_name.encode("utf-16-le", "surrogatepass")) // 2
    if units > MAX_FRIENDLY_NAME_LENGTH:
        raise ValueError(f"friendly_name must be at most {MAX_FRIENDLY_NAME_LENGTH} UTF-16 code units; "
                         f"it is {units}")


class Streaming(NamedTuple):
    """The format a consumer chose, as the feed host reports it."""
    width: int
    height: int
    fps: int
    """Frames a second: the feed's rate, or 30, whichever the consumer chose."""
    subtype: str
    """'NV12' or 'YUY2'."""


class FeedCamera(VirtualCamera):
    """A camera showing the frames given to send(), from start() until
    close(), or until this process ends. A context manager, as VirtualCamera
    is; clsid is the slot the feed host took, known once started."""

    _program = "QuillmereFeed.exe"

    def __init__(self, friendly_name: str, width: int, height: int, fmt: str = "bgra",
                 host_path: Optional[str] = None, ready_timeout: float = 30.0,
                 launcher: Optional[Sequence[str]] = None, *, fps: int = DEFAULT_FEED_FPS,
                 env: Optional[Mapping[str, str]] = None) -> None:
        """Checks every argument before anything is started: TypeError or
        ValueError. host_path defaults to the QuillmereFeed.exe in this
        package; launcher and env are as for VirtualCamera. fps is the
        feed's rate, a whole number from 1 to 120, which the camera offers
        and sleep_until_next_frame() keeps."""
        _check_friendly_name(friendly_name)
        _check_format(fmt, width, height)
        _check_fps(fps)
        self.friendly_name = friendly_name
        self.clsid: Optional[str] = None  # type: ignore[assignment]
        self.width = width
        self.height = height
        self.fmt = fmt
        self.frame_size = _FRAME_BYTES[fmt](width, height)
        self.fps = fps
        self._init_host(host_path or FEED_HOST_PATH, ready_timeout, launcher, env)
        self._state = threading.Condition()
        self._streaming: Optional[Streaming] = None
        self._sent = 0
        self._dropped = 0
        # The one frame this camera holds: the caller's is copied in, so that
        # the caller may reuse its own buffer as soon as send() returns.
        self._frame = bytearray(self.frame_size)
        self._pending = False
        self._stopping = False
        self._refusal: Optional[str] = None
        self._writer: Optional[threading.Thread] = None
        self._next_frame: Optional[float] = None

    def _arguments(self) -> List[str]:
        return [self.friendly_name, self.fmt, f"{self.width}x{self.height}@{self.fps}"]

    def _accept(self, line: bytes) -> bool:
        ready = _READY.fullmatch(line)
        if ready:
            self.clsid = ready.group(1).decode("ascii")
        return ready is not None

    def _host_line(self, line: bytes) -> None:
        streaming = _STREAMING.fullmatch(line)
        with self._state:
            if streaming:
                fps = streaming.group(3)
                self._streaming = Streaming(int(streaming.group(1)), int(streaming.group(2)),
                                            DEFAULT_FEED_FPS if fps is None else int(fps),
                                            streaming.group(4).decode("ascii", "replace"))
            elif line == b"IDLE":
                self._streaming = None
            self._state.notify_all()

    def _host_ended(self, process: "subprocess.Popen[bytes]") -> None:
        with self._state:
            if self._refusal is None:
                self._refusal = f"the feed host has ended ({describe_exit(process.returncode)})"
            self._streaming = None
            self._state.notify_all()

    def start(self) -> "FeedCamera":
        """Starts the feed host and returns once it has written READY {clsid}.
        Raises as VirtualCamera.start() does."""
        super().start()
        self._writer = threading.Thread(target=self._write_frames, name="quillmere-feed-writer", daemon=True)
        self._writer.start()
        return self

    def __enter__(self) -> "FeedCamera":
        return self if self._process is not None else self.start()

    @property
    def frames_sent(self) -> int:
        """Frames send() has taken."""
        return self._sent

    @property
    def frames_dropped(self) -> int:
        """Frames send() has dropped because the previous one was still being written."""
        return self._dropped

    @property
    def streaming(self) -> Optional[Streaming]:
        """What a consumer streams now; None when none does, or once the host has ended."""
        return self._streaming

    def wait_streaming(self, timeout: Optional[float] = None) -> Optional[Streaming]:
        """Waits up to timeout seconds (None: for ever) for a consumer to
        stream, and returns what it streams; None if none does in time, or
        once the host has ended."""
        with self._state:
            self._state.wait_for(lambda: self._streaming is not None or self._refusal is not None, timeout)
            return self._streaming

    def send(self, frame: "ReadableBuffer") -> bool:
        """Copies the frame, any C-contiguous bytes-like object of exactly
        frame_size bytes, for the writer thread: True. False, counting a
        drop, while the previous frame is still being written. Never waits
        for the host. Raises ValueError on a wrong size, and QuillmereError
        once close() was called or the host has ended."""
        view = memoryview(frame)
        if not view.c_contiguous:
            raise ValueError("a frame must be C-contiguous")
        if view.nbytes != self.frame_size:
            raise ValueError(f"a {self.width}x{self.height} {self.fmt} frame is {self.frame_size} bytes; "
                             f"this one is {view.nbytes}")
        with self._state:
            if self._writer is None:
                raise RuntimeError("the camera has not been started")
            if self._refusal is not None:
                raise QuillmereError(f"cannot send: {self._refusal}")
            if self._pending:
                self._dropped += 1
                return False
            self._frame[:] = view.cast("B")
            self._pending = True
            self._sent += 1
            self._state.notify_all()
        return True

    def _write_frames(self) -> None:
        process = self._process
        assert process is not None and process.stdin is not None
        stdin = process.stdin
        frame = memoryview(self._frame)
        while True:
            with self._state:
                self._state.wait_for(lambda: self._pending or self._stopping)
                if not self._pending:
                    break
            try:
                done = 0
                while done < len(frame):
                    done += stdin.write(frame[done:]) or 0
            except (OSError, ValueError):
                break  # the host has gone; its end is reported by the watch
            with self._state:
                self._pending = False
        # Only this thread writes, so only it may close: a close from another
        # thread during a write could let the write land on a reused handle.
        try:
            stdin.close()
        except OSError:
            pass

    def sleep_until_next_frame(self) -> None:
        """Sleeps until the next frame is due, at fps frames a second on a
        fixed schedule from the first call: late calls do not shift the
        frames after them, and a call more than a frame late skips to the
        next due frame instead of hurrying."""
        interval = 1.0 / self.fps
        now = _clock()
        if self._next_frame is None:
            self._next_frame = now + interval
        elif now > self._next_frame + interval:
            self._next_frame += interval * math.floor((now - self._next_frame) / interval)
        delay = self._next_frame - now
        if delay > 0:
            _sleep(delay)
        self._next_frame += interval

    def _close(self) -> Optional[BaseException]:
        with self._state:
            if self._refusal is None:
                self._refusal = "the feed has been closed"
        return super()._close()

    def _end_input(self, process: "subprocess.Popen[bytes]") -> None:
        with self._state:
            self._stopping = True
            self._state.notify_all()
        # The writer ends the host's input once its frame is written.
        if self._writer is not None:
            self._writer.join()
        else:
            super()._end_input(process)

    def __repr__(self) -> str:
        state = "not started" if self._process is None else f"host {self._process.pid}, slot {self.clsid}"
        return f"FeedCamera({self.friendly_name!r}, {self.width}x{self.height}@{self.fps} {self.fmt}, {state})"
