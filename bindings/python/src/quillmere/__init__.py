"""Keeps one Windows software virtual camera alive for as long as your
process lives, through Quillmere.exe and its three standard streams.

    from quillmere import VirtualCamera
    with VirtualCamera("Front Camera", "{...}") as camera:
        ...  # the camera exists here
"""
from ._camera import HOST_PATH, VirtualCamera
from ._doctor import DOCTOR_PATH, doctor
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
    "DOCTOR_PATH",
    "HOST_PATH",
    "CameraNotSupportedError",
    "DoctorError",
    "HostLostError",
    "HostReportedError",
    "HostStartError",
    "HostTimeoutError",
    "QuillmereError",
    "RemovalFailedError",
    "VirtualCamera",
    "doctor",
]
__version__ = "0.1.0"
