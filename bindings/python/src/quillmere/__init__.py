"""Keeps one Windows software virtual camera alive for as long as your
process lives, through Quillmere.exe and its three standard streams.

    from quillmere import VirtualCamera
    with VirtualCamera("Front Camera", "{...}") as camera:
        ...  # the camera exists here

    from quillmere import FeedCamera
    with FeedCamera("Effects Camera", 1280, 720) as camera:
        camera.send(frame)  # 1280 x 720 x 4 bytes, B G R A
"""
from ._camera import HOST_PATH, VirtualCamera
from ._doctor import DOCTOR_PATH, doctor
from ._feed import (
    DEFAULT_FEED_FPS,
    FEED_FORMATS,
    FEED_HOST_PATH,
    MAX_FEED_FPS,
    MAX_FEED_SIZE,
    MAX_FRIENDLY_NAME_LENGTH,
    FeedCamera,
    Streaming,
    frame_size,
)
from ._errors import (
    CameraNotSupportedError,
    DoctorError,
    HostLostError,
    HostReportedError,
    HostStartError,
    HostTimeoutError,
    QuillmereError,
    RemovalFailedError,
)

__all__ = [
    "DEFAULT_FEED_FPS",
    "DOCTOR_PATH",
    "FEED_FORMATS",
    "FEED_HOST_PATH",
    "HOST_PATH",
    "MAX_FEED_FPS",
    "MAX_FEED_SIZE",
    "MAX_FRIENDLY_NAME_LENGTH",
    "CameraNotSupportedError",
    "DoctorError",
    "FeedCamera",
    "HostLostError",
    "HostReportedError",
    "HostStartError",
    "HostTimeoutError",
    "QuillmereError",
    "RemovalFailedError",
    "Streaming",
    "VirtualCamera",
    "doctor",
    "frame_size",
]
__version__ = "0.1.0"
