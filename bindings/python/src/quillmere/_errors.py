"""Every exception the package raises, under one base."""
from typing import Dict, Optional, Tuple

# Statuses the host reports, with the README's troubleshooting meaning.
KNOWN_STATUSES: Dict[int, Tuple[str, str]] = {
    0x80040154: (
        "REGDB_E_CLASSNOTREG",
        "no COM class is registered under the CLSID you passed; register the media source "
        "(for the frame server, machine-wide) or check the CLSID",
    ),
    0x80070005: ("E_ACCESSDENIED", "the platform refused the request for this user"),
    0x800706BE: (
        "RPC_S_CALL_FAILED",
        "the remote call failed; the media source failed or crashed inside the platform's "
        "frame server. Test the source itself",
    ),
    0x80070057: (
        "E_INVALIDARG",
        "the platform rejected an argument, the friendly name or the source identifier",
    ),
    0x80010106: (
        "RPC_E_CHANGED_MODE",
        "COM was already set up differently on the thread. Cannot happen in this host, which "
        "joins the multithreaded apartment first on its own thread",
    ),
    0x800401F9: (
        "CO_E_ERRORINDLL",
        "COM found the media source's DLL but cannot use it: wrong architecture, a failed "
        "dependency or a missing export",
    ),
    0x800711C7: (
        "ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION",
        "application control refused to load an unsigned or untrusted file: sign the media "
        "source's DLL, or allow it in the policy",
    ),
    0x800401F8: ("CO_E_DLLNOTFOUND", "the media source's registered DLL cannot be found"),
    0x80040111: ("CLASS_E_CLASSNOTAVAILABLE", "the registered DLL does not serve that CLSID"),
    0x8007000E: ("E_OUTOFMEMORY", "out of memory"),
    0x80004005: ("E_FAIL", "unspecified failure"),
    0x800700E7: ("ERROR_PIPE_BUSY", "all eight feed slots are taken: another feed must end first"),
}

# What the loader reports when the system lacks the camera API: the DLL is
# missing, or (before build 22000) its MFCreateVirtualCamera export is. The
# feed host binds the API itself and reports the same statuses on its ERROR
# line.
NOT_SUPPORTED_STATUSES: Dict[int, str] = {
    0xC0000135: "STATUS_DLL_NOT_FOUND",
    0xC0000139: "STATUS_ENTRYPOINT_NOT_FOUND",
}


def describe_exit(exit_status: Optional[int]) -> str:
    if exit_status is None:
        return "still running"
    if exit_status < 0:
        return f"signal {-exit_status}"
    # Windows' own statuses read best in hex, a program's small ones as they are.
    return f"exit status 0x{exit_status:08X}" if exit_status > 0xFFFF else f"exit status {exit_status}"


class QuillmereError(Exception):
    """Base of every error this package raises."""


class HostReportedError(QuillmereError):
    """The host wrote ERROR 0xXXXXXXXX: a start-up step failed with that status."""

    def __init__(self, hresult: int) -> None:
        self.hresult = hresult
        self.hex = f"0x{hresult:08X}"
        known = KNOWN_STATUSES.get(hresult)
        self.symbol: Optional[str] = known[0] if known else None
        meaning = known[1] if known else "see the troubleshooting table in docs/windows.md"
        symbol = f" ({self.symbol})" if self.symbol else ""
        super().__init__(f"the host reported ERROR {self.hex}{symbol}: {meaning}")


# What "not supported" means through a launcher, where Wine is the usual one,
# and where the build puts each host beside the stand-in.
_STANDIN_FOLDERS = {"Quillmere.exe": "build/mingw/tests/camera/",
                    "QuillmereFeed.exe": "build/mingw/tests/feed/feedhost/"}


def _under_wine(program: str) -> str:
    return (f"under Wine this means mfsensorgroup.dll was not found beside {program} "
            "(Wine 8 has none of its own); the tests put the stand-in camera service's "
            f"mfsensorgroup.dll there, as in {_STANDIN_FOLDERS[program]}")


class CameraNotSupportedError(QuillmereError):
    """No camera API on this system: the loader refused the host before any
    line (exit_status), or the feed host found none and reported the loader's
    status on its ERROR line (hresult, and exit_status None)."""

    def __init__(self, exit_status: int, symbol: str, launched: bool = False,
                 program: str = "Quillmere.exe", reported: bool = False) -> None:
        self.exit_status: Optional[int] = None if reported else exit_status
        self.hresult: Optional[int] = exit_status if reported else None
        self.symbol = symbol
        seen = (f"reported ERROR 0x{exit_status:08X} {symbol}" if reported
                else f"ended with 0x{exit_status:08X} {symbol} before any line")
        super().__init__(
            "virtual cameras are not supported here: the camera API needs Windows 11 build 22000 "
            f"or later ({program} {seen})"
            # A feed host that found the DLL but not the function says so itself.
            + (f"; {_under_wine(program)}"
               if launched and (not reported or symbol == "STATUS_DLL_NOT_FOUND") else ""))


class HostTimeoutError(QuillmereError, TimeoutError):
    """No status line in time; the host was killed."""

    def __init__(self, timeout: float, pid: int) -> None:
        self.timeout = timeout
        self.pid = pid
        super().__init__(
            f"no status line from the host within {timeout:g} s; the host (process {pid}) was killed")


class HostStartError(QuillmereError):
    """The host could not be started, or ended before its status line."""

    def __init__(self, message: str, exit_status: Optional[int] = None, stderr: str = "") -> None:
        self.exit_status = exit_status
        self.stderr = stderr
        super().__init__(message)


class RemovalFailedError(QuillmereError):
    """close(): the host exited 1, having failed to remove the camera."""

    def __init__(self) -> None:
        self.exit_status = 1
        super().__init__("the host could not remove the camera (exit status 1); it released it anyway")


class HostLostError(QuillmereError):
    """close(): the host had ended by itself, or ended other than with 0 or 1."""

    def __init__(self, exit_status: int) -> None:
        self.exit_status = exit_status
        super().__init__(f"the host ended while holding the camera ({describe_exit(exit_status)})")


class DoctorError(QuillmereError):
    """doctor(): the doctor could not run, or gave no report."""

    def __init__(self, message: str, exit_status: Optional[int] = None, stdout: str = "",
                 stderr: str = "") -> None:
        self.exit_status = exit_status
        self.stdout = stdout
        self.stderr = stderr
        super().__init__(message)
