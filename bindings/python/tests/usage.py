"""Type-checked, never run: how an app uses the package, and uses the
annotations must reject (each such line's ignore must be needed)."""
from typing import Optional

from quillmere import (
    CameraNotSupportedError,
    HostReportedError,
    QuillmereError,
    RemovalFailedError,
    VirtualCamera,
    doctor,
)

CLSID = "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"


def hold() -> Optional[int]:
    with VirtualCamera("Front Camera", CLSID) as camera:
        pid: int = camera.pid
        lost: Optional[int] = camera.wait_lost(1.0)
    return lost if lost is not None else pid


def under_wine() -> None:
    camera = VirtualCamera("Test Camera", CLSID, host_path="build/mingw/tests/camera/Quillmere.exe",
                           ready_timeout=60.0, launcher=["/usr/lib/wine/wine64"], env={"WINEDEBUG": "-all"})
    camera.start().close()


def explain() -> str:
    try:
        hold()
    except HostReportedError as error:
        status: int = error.hresult
        symbol: Optional[str] = error.symbol
        return f"{error.hex} {symbol} {status}"
    except CameraNotSupportedError as error:
        return error.symbol
    except RemovalFailedError as error:
        return str(error.exit_status)
    except QuillmereError as error:
        return str(error)
    return "held"


def diagnose() -> str:
    report = doctor(CLSID, "Front Camera", timeout=30.0)
    return str(report["result"])


def misuse() -> None:
    VirtualCamera("Front Camera")  # type: ignore[call-arg]
    VirtualCamera("A", CLSID, ready_timeout="soon")  # type: ignore[arg-type]
    VirtualCamera("A", CLSID).pid = 1  # type: ignore[misc]
    doctor(CLSID, None, "QuillmereDoctor.exe")  # type: ignore[misc]
