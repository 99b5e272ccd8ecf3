"""VirtualCamera: one host process, one camera, for as long as its input stays open."""
import os
import re
import subprocess
import threading
import time
from types import TracebackType
from typing import List, Mapping, Optional, Sequence, Type

from . import _process
from ._errors import (
    NOT_SUPPORTED_STATUSES,
    CameraNotSupportedError,
    HostLostError,
    HostReportedError,
    HostStartError,
    HostTimeoutError,
    QuillmereError,
    RemovalFailedError,
    describe_exit,
)

HOST_PATH = os.path.join(_process.BIN, "Quillmere.exe")


class VirtualCamera:
    """A camera that exists from start() until close(), or until this
    process ends, however it ends: the host removes the camera when its
    input closes. A context manager; start() and close() each act once."""

    _program = "Quillmere.exe"

    def __init__(self, friendly_name: str, clsid: str, host_path: Optional[str] = None,
                 ready_timeout: float = 30.0, launcher: Optional[Sequence[str]] = None,
                 env: Optional[Mapping[str, str]] = None) -> None:
        """host_path defaults to the Quillmere.exe in this package. launcher
        is put before the host's path, for example ["/usr/lib/wine/wine64"]
        to run the host under Wine; it is required on systems other than
        Windows. env is the host's environment (default: this process's).
        A clsid not of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} is a
        ValueError, a launcher given as a string or empty a TypeError."""
        if not isinstance(friendly_name, str) or not isinstance(clsid, str):
            raise TypeError("friendly_name and clsid must be strings")
        _process.check_clsid(clsid)
        self.friendly_name = friendly_name
        self.clsid = clsid
        self._init_host(host_path or HOST_PATH, ready_timeout, launcher, env)

    def _init_host(self, host_path: str, ready_timeout: float, launcher: Optional[Sequence[str]],
                   env: Optional[Mapping[str, str]]) -> None:
        if isinstance(launcher, str):
            raise TypeError("launcher must be a non-empty sequence of strings")
        self.host_path = os.path.abspath(host_path)
        self.ready_timeout = ready_timeout
        self.launcher = _process.launcher_argv(launcher)
        self.env = None if env is None else dict(env)
        self._process: "Optional[subprocess.Popen[bytes]]" = None
        self._ended = threading.Event()
        self._lock = threading.Lock()
        self._close_outcome: Optional[BaseException] = None
        self._close_called = False
        self._readers: "tuple[_process.StatusLine, _process.Collector]"

    @property
    def pid(self) -> int:
        """The host's process id; with a launcher, the launcher's."""
        if self._process is None:
            raise RuntimeError("the camera has not been started")
        return self._process.pid

    def start(self) -> "VirtualCamera":
        """Starts the host and returns once it has written READY. Raises a
        QuillmereError subclass otherwise, once the host has ended."""
        with self._lock:
            if self._process is not None or self._close_called:
                raise RuntimeError("a VirtualCamera starts once")
            _process.check_command_line([self.host_path, *self._arguments()])
            argv = _process.command(self.host_path, self._arguments(), self.launcher)
            _process.check_program(self.host_path, self._program)
            try:
                process = _process.spawn(argv, self.env)
            except (OSError, ValueError) as error:  # ValueError: a NUL in an argument
                raise HostStartError(f"cannot start {argv[0]}: {error}") from error
            assert process.stdin and process.stdout and process.stderr
            line = _process.StatusLine(process.stdout, self._host_line)
            errors = _process.Collector(process.stderr)
            threading.Thread(target=self._watch, args=(process, line), daemon=True).start()
            if not line.wait(self.ready_timeout):
                process.kill()
                process.wait()
                _release(process, line, errors)
                raise HostTimeoutError(self.ready_timeout, process.pid)
            if line.line is not None and self._accept(line.line):
                self._process = process
                self._readers = (line, errors)
                return self
            if line.line is not None and not re.fullmatch(rb"ERROR 0x[0-9A-F]{8}", line.line):
                # A host that wrote some other line may hold a camera nobody
                # will use: ending its input ends it, as close() would.
                process.stdin.close()
            failure = self._failure(process, line, errors)
        raise failure

    def _arguments(self) -> List[str]:
        return [self.friendly_name, self.clsid]

    def _accept(self, line: bytes) -> bool:
        """Whether the host's status line says it holds the camera."""
        return line == b"READY"

    def _host_line(self, line: bytes) -> None:
        """A line the host wrote after its status line."""

    def _host_ended(self, process: "subprocess.Popen[bytes]") -> None:
        """Called once the host has ended, however it ended."""

    def _end_input(self, process: "subprocess.Popen[bytes]") -> None:
        assert process.stdin
        process.stdin.close()

    def _failure(self, process: "subprocess.Popen[bytes]", line: _process.StatusLine,
                 errors: _process.Collector) -> QuillmereError:
        # Reported once the host has ended, so that no caller sees an error
        # while a host it started still runs.
        try:
            exit_status = process.wait(self.ready_timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            exit_status = process.wait()
        _release(process, line, errors)
        stderr = errors.text()
        text = line.line
        if text is None:
            symbol = _process.not_supported(exit_status, self.launcher is not None)
            if symbol:
                return CameraNotSupportedError(exit_status, symbol, self.launcher is not None, self._program)
            message = f"the host ended before its status line ({describe_exit(exit_status)})"
            return HostStartError(message + (f": {stderr.strip()}" if stderr.strip() else ""),
                                  exit_status, stderr)
        reported = re.fullmatch(rb"ERROR 0x([0-9A-F]{8})", text)
        if reported:
            status = int(reported.group(1), 16)
            symbol = NOT_SUPPORTED_STATUSES.get(status)
            if symbol:
                return CameraNotSupportedError(status, symbol, self.launcher is not None, self._program,
                                               reported=True)
            return HostReportedError(status)
        return QuillmereError(f"unexpected status line from the host: {text!r}")

    def _watch(self, process: "subprocess.Popen[bytes]", line: _process.StatusLine) -> None:
        process.wait()
        self._ended.set()
        self._host_ended(process)
        # Something the host started may hold its output open after it has
        # ended (under Wine, the first program in a prefix starts Wine's own
        # services with it): what is left to read is given a moment.
        line.join(1.0)
        line.stop_waiting()

    def wait_lost(self, timeout: Optional[float] = None) -> Optional[int]:
        """Waits up to timeout seconds (None: for ever) for the host to end,
        and returns its exit status (minus the signal, for a launcher ended
        by one), or None if it still holds the camera."""
        if self._process is None:
            raise RuntimeError("the camera has not been started")
        if not self._ended.wait(timeout):
            return None
        return self._process.returncode

    def close(self) -> None:
        """Closes the host's input and returns once the host has removed the
        camera and exited 0. Raises RemovalFailedError on exit status 1, and
        HostLostError if the host had ended by itself or ended otherwise.
        Later calls give the first call's outcome again."""
        with self._lock:
            if not self._close_called:
                self._close_called = True
                self._close_outcome = self._close()
            outcome = self._close_outcome
        if outcome is not None:
            raise outcome

    def _close(self) -> Optional[BaseException]:
        process = self._process
        if process is None:
            return None
        lost_already = self._ended.is_set()
        # Ending the host's input is the one way to end its camera.
        self._end_input(process)
        exit_status = process.wait()
        self._ended.set()
        _release(process, *self._readers)
        if not lost_already and exit_status == 0:
            return None
        if not lost_already and exit_status == 1:
            return RemovalFailedError()
        return HostLostError(exit_status)

    def __enter__(self) -> "VirtualCamera":
        return self if self._process is not None else self.start()

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if not self._close_called:
            self.close()

    def __repr__(self) -> str:
        state = "not started" if self._process is None else f"host {self._process.pid}"
        return f"VirtualCamera({self.friendly_name!r}, {self.clsid!r}, {state})"


def _release(process: "subprocess.Popen[bytes]", line: _process.StatusLine,
             errors: _process.Collector) -> None:
    """Closes our ends of the pipes once their readers are done with them,
    or, if something else holds the pipes open, after a moment."""
    deadline = time.monotonic() + 1.0
    line.join(max(0.0, deadline - time.monotonic()))
    errors.join(max(0.0, deadline - time.monotonic()))
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            try:
                stream.close()
            except OSError:
                pass
