"""Starting the package's programs: on Windows directly, elsewhere through a
launcher, always with three pipes of their own and nothing else inherited."""
import os
import re
import subprocess
import sys
import threading
from typing import IO, Callable, List, Mapping, Optional, Sequence

from ._errors import NOT_SUPPORTED_STATUSES, HostStartError

BIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin")

_SEM_FAILCRITICALERRORS = 0x0001
_SEM_NOGPFAULTERRORBOX = 0x0002
# The error mode is the process's, and a child inherits it at creation.
_error_mode = threading.Lock()


def launcher_argv(launcher: Optional[Sequence[str]]) -> Optional[List[str]]:
    """The launcher as a list; a string, which would be split into its
    characters, or an empty sequence is a TypeError."""
    if launcher is None:
        return None
    if isinstance(launcher, str) or not launcher:
        raise TypeError("launcher must be a non-empty sequence of strings")
    return list(launcher)


def command(program: str, arguments: Sequence[str], launcher: Optional[Sequence[str]]) -> List[str]:
    prefix = launcher_argv(launcher)
    if prefix is None:
        if sys.platform != "win32":
            raise HostStartError(
                f"{program} is a Windows program; on {sys.platform} pass a launcher, such as the "
                "full path of Wine's wine64 loader")
        return [program, *arguments]
    return [*prefix, program, *arguments]


_BRACED_CLSID = re.compile(r"\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}")


def check_clsid(clsid: str) -> None:
    """The host passes any text on, and only Windows refuses one of another
    form: refused here first, in the doctor's words."""
    if not _BRACED_CLSID.fullmatch(clsid):
        raise ValueError(f'"{clsid}" is not a braced CLSID: pass the media source\'s CLSID as '
                         "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}")


# CreateProcess takes a command line of at most 32,767 characters with its
# terminating null. The host's is its path, the name and the CLSID, counted
# as quoted by the platform's rules, in UTF-16 units, which is never shorter
# than what subprocess or wine64 builds.
MAX_COMMAND_LINE = 32766


def _doubled(match: "re.Match[str]") -> str:
    """Backslashes before a quote, or before the closing one, doubled."""
    return match.group(1) * 2 + ('\\"' if match.group(2) else "")


def _quoted(argument: str) -> str:
    return '"' + re.sub(r'(\\*)("|$)', _doubled, argument) + '"'


def check_command_line(arguments: Sequence[str]) -> None:
    line = " ".join(_quoted(argument) for argument in arguments)
    length = len(line.encode("utf-16-le", "surrogatepass")) // 2
    if length > MAX_COMMAND_LINE:
        raise ValueError(f"the friendly name is too long: the host's command line would be {length} "
                         f"characters, and Windows allows {MAX_COMMAND_LINE}")


def check_program(path: str, what: str) -> None:
    """A launcher cannot tell a missing program from other failures (wine64
    exits 53 for it, as for a missing DLL), so the file is checked first."""
    if not os.path.isfile(path):
        raise HostStartError(f"no {what} at {path}")


def not_supported(exit_status: int, launched: bool) -> Optional[str]:
    """Python on Windows sees a process's full 32-bit status. Through a
    launcher such as Wine's loader on Linux, the status is the launcher's:
    wine64 passes on only the low 8 bits of the host's."""
    for status, symbol in NOT_SUPPORTED_STATUSES.items():
        if exit_status == status or (launched and exit_status == status & 0xFF):
            return symbol
    return None


def spawn(argv: Sequence[str], env: Optional[Mapping[str, str]]) -> "subprocess.Popen[bytes]":
    """Raises OSError when the program cannot be started."""
    if sys.platform != "win32":
        return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, bufsize=0, env=env, close_fds=True)
    import ctypes

    kernel32 = ctypes.WinDLL("kernel32")
    with _error_mode:
        # Inherited by the host: a system without the camera API then ends it
        # with a status instead of showing a dialog box nobody may be there to
        # close.
        previous = kernel32.GetErrorMode()
        kernel32.SetErrorMode(previous | _SEM_FAILCRITICALERRORS | _SEM_NOGPFAULTERRORBOX)
        try:
            # With the standard handles redirected, close_fds=True hands the
            # child a list of exactly those three to inherit.
            return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, bufsize=0, env=env, close_fds=True,
                                    creationflags=subprocess.CREATE_NO_WINDOW)
        finally:
            kernel32.SetErrorMode(previous)


class StatusLine:
    """Reads a stream up to its first line on a thread of its own, then
    hands each later line to on_line, or drains the stream, so that the
    writer never blocks."""

    def __init__(self, stream: IO[bytes], on_line: Optional[Callable[[bytes], None]] = None) -> None:
        self._stream = stream
        self._on_line = on_line
        self._data = bytearray()
        self._line: Optional[bytes] = None
        self._seen = threading.Event()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        try:
            while True:
                chunk = self._stream.read(4096)
                if not chunk:
                    break
                if self._line is not None and self._on_line is None:
                    continue
                self._data += chunk
                while True:
                    end = self._data.find(b"\n")
                    if end < 0:
                        break
                    line = bytes(self._data[:end]).rstrip(b"\r")
                    del self._data[:end + 1]
                    if self._line is None:
                        self._line = line
                        self._seen.set()
                    elif self._on_line is not None:
                        self._on_line(line)
                # A line never ended cannot make the buffer grow without bound.
                if len(self._data) > 65536:
                    del self._data[:]
        except (OSError, ValueError):
            pass  # closed under us: the same as its end
        finally:
            self._seen.set()

    def wait(self, timeout: Optional[float]) -> bool:
        """True once the line has arrived, the stream has ended, or
        stop_waiting() was called."""
        return self._seen.wait(timeout)

    def stop_waiting(self) -> None:
        """For a writer that has ended while the stream stays open."""
        self._seen.set()

    @property
    def line(self) -> Optional[bytes]:
        """The line without its end, or None if the stream ended first."""
        return self._line

    def join(self, timeout: Optional[float] = None) -> None:
        self._thread.join(timeout)


class Collector:
    """Keeps what a stream says, for error messages, up to a bound."""

    def __init__(self, stream: IO[bytes], limit: int = 1 << 20) -> None:
        self._stream = stream
        self._limit = limit
        self._data = bytearray()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        try:
            while True:
                chunk = self._stream.read(4096)
                if not chunk:
                    return
                if len(self._data) < self._limit:
                    self._data += chunk[: self._limit - len(self._data)]
        except (OSError, ValueError):
            pass

    def join(self, timeout: Optional[float] = None) -> None:
        self._thread.join(timeout)

    def text(self) -> str:
        """What the stream has said so far."""
        return bytes(self._data).decode("utf-8", "replace")
