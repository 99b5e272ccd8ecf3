"""What the tests share: the build's programs, run under Wine with the
stand-in camera service, and what that service recorded."""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time
from typing import Callable, Dict, Iterator, List

from quillmere import HostLostError


def _required(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run these tests through ctest")
    return value


class Build:
    launcher = [os.environ["QUILLMERE_TEST_LAUNCHER"]] if os.environ.get("QUILLMERE_TEST_LAUNCHER") else None
    host = _required("QUILLMERE_TEST_HOST")
    no_camera_host = _required("QUILLMERE_TEST_NOCAMERA_HOST")
    standin_cameras = _required("QUILLMERE_TEST_STANDIN_CAMERAS")
    scratch = _required("QUILLMERE_TEST_SCRATCH")
    doctor = os.environ.get("QUILLMERE_TEST_DOCTOR") or None
    feed = os.environ.get("QUILLMERE_TEST_FEED") or None
    # The feed host beside the stand-in camera service, and a consumer of a slot.
    feed_host = os.environ.get("QUILLMERE_TEST_FEED_HOST") or None
    feed_consumer = os.environ.get("QUILLMERE_TEST_FEED_CONSUMER") or None


CLSID = "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"
START = "camera1.Start callback=null -> 0x00000000"
REMOVE = "camera1.Remove -> 0x00000000"
RELEASE = "camera1.Release count=0"


def windows_path(path: str) -> str:
    """Wine shows the Unix root as drive Z:."""
    path = os.path.abspath(path)
    return path if sys.platform == "win32" else "Z:" + path.replace("/", "\\")


def journal_string(text: str) -> str:
    """A string as the stand-in's journal writes it: printable ASCII as is,
    every other UTF-16 unit (and quotes and backslashes) as \\uXXXX."""
    units = text.encode("utf-16-le")
    out = []
    for i in range(0, len(units), 2):
        unit = int.from_bytes(units[i:i + 2], "little")
        plain = 0x20 <= unit < 0x7F and chr(unit) not in '"\\'
        out.append(chr(unit) if plain else f"\\u{unit:04X}")
    return '"' + "".join(out) + '"'


def create_call(name: str, clsid: str = CLSID, status: str = "0x00000000") -> str:
    return (f"MFCreateVirtualCamera type=0 lifetime=0 access=0 friendlyName={journal_string(name)} "
            f"sourceId={journal_string(clsid)} categories=null categoryCount=0 virtualCamera=set -> {status}")


class Standin:
    """A fresh journal and cameras folder, and the environment that points the stand-in at them."""

    def __init__(self, statuses: Dict[str, str]) -> None:
        folder = tempfile.mkdtemp(prefix="python-", dir=Build.scratch)
        self.journal = os.path.join(folder, "journal")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("STANDIN_")}
        self.env["STANDIN_JOURNAL"] = windows_path(self.journal)
        self.env["STANDIN_CAMERAS"] = windows_path(os.path.join(folder, "cameras"))
        for call, status in statuses.items():
            self.env[f"STANDIN_STATUS_{call}"] = status

    def calls(self) -> List[str]:
        """The calls the stand-in saw, without their thread ids."""
        try:
            with open(self.journal, "rb") as journal:
                lines = journal.read().decode("latin-1").splitlines()
        except FileNotFoundError:
            return []
        return [line.split(" ", 1)[1] for line in lines]

    def cameras(self) -> List[str]:
        """The cameras the stand-in service holds now, one line each."""
        argv = [*(Build.launcher or []), Build.standin_cameras]
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, check=True)
        return result.stdout.decode("latin-1").splitlines()


def eventually(check: Callable[[], bool], bound: float = 30.0) -> bool:
    """Polls until check() is true; False if it is not within the bound."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return check()


def python_launcher(script: str) -> List[str]:
    """A launcher that is really this Python running a script, for behaviour Wine cannot show."""
    return [sys.executable, "-c", script]


# How wine64 can end once the program in it has returned, Wine's doing, not
# the program's: the server ends it with SIGKILL if its process lingers for a
# moment, as a heavily loaded machine can make it, and Wine 8 can crash with
# SIGSEGV in its own signal handling as the process ends (a fault in the
# program's code is an exception under Wine, never a signal). The program's
# own exit status is lost then; the stand-in's journal, which each caller
# checks, still tells how the host ended its camera.
WINE_ENDINGS = (-signal.SIGKILL, -signal.SIGSEGV)


def wine_ended(status: int) -> bool:
    """True for an exit status that is one of Wine's ends, under Wine. Each is
    noted, a line in the file that QUILLMERE_WINE_ENDS names, which
    scripts/test sums up as a run ends, so that a rise in them shows."""
    if Build.launcher is None or status not in WINE_ENDINGS:
        return False
    notes = os.environ.get("QUILLMERE_WINE_ENDS")
    if notes:
        test = os.environ.get("PYTEST_CURRENT_TEST", "a Python test")
        with open(notes, "a", encoding="utf-8") as file:
            file.write(f"{signal.Signals(-status).name} {test}\n")
    return True


def ended_by_wine(error: BaseException) -> bool:
    """True for a close that Wine, not the host, ended (see WINE_ENDINGS)."""
    return type(error) is HostLostError and wine_ended(error.exit_status)


@contextlib.contextmanager
def closing_under_wine() -> Iterator[None]:
    """Takes an end by Wine as the host's own; the caller checks the journal."""
    try:
        yield
    except HostLostError as error:
        if not ended_by_wine(error):
            raise


def options(standin: Standin, **more: object) -> Dict[str, object]:
    return {"host_path": Build.host, "launcher": Build.launcher, "env": standin.env,
            "ready_timeout": 60.0, **more}


def is_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False

