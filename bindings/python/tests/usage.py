"""Type-checked, never run: how an app uses the package, and uses the
annotations must reject (each such line's ignore must be needed)."""
from typing import Optional

from quillmere import (
    CameraNotSupportedError,
    FeedCamera,
    Streaming,
    frame_size,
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


def feed() -> int:
    with FeedCamera("Effects Camera", 1280, 720, fps=60) as camera:
        frame = bytearray(frame_size("bgra", 1280, 720))
        taken: bool = camera.send(frame)
        camera.send(memoryview(frame))
        camera.send(bytes(frame))
        state: Optional[Streaming] = camera.wait_streaming(5.0)
        if state is not None and camera.streaming is not None:
            width: int = state.width
            fps: int = state.fps
            subtype: str = state.subtype
            print(width, fps, subtype, camera.fps + 1)
        camera.sleep_until_next_frame()
        slot: Optional[str] = camera.clsid
        print(slot)
    return camera.frames_sent if taken else camera.frames_dropped


def feed_misuse() -> None:
    FeedCamera("A", 2, 2, fps="thirty")  # type: ignore[arg-type]
    FeedCamera("A", 2, 2, fps=29.97)  # type: ignore[arg-type]
    FeedCamera("A", 2, 2, "gray", None, 30.0, None, 30)  # type: ignore[misc]
    camera = FeedCamera("A", 2, 2, "gray")
    camera.send("....")  # type: ignore[arg-type]
    camera.frames_sent = 0  # type: ignore[misc]
    camera.streaming = None  # type: ignore[misc]
