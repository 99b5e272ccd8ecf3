"""doctor(): QuillmereDoctor's JSON report for a media source."""
import json
import os
import subprocess
from typing import Any, Dict, Mapping, Optional, Sequence

from . import _process
from ._errors import DoctorError, HostStartError, describe_exit

DOCTOR_PATH = os.path.join(_process.BIN, "QuillmereDoctor.exe")


def doctor(clsid: str, try_name: Optional[str] = None, *, doctor_path: Optional[str] = None,
           launcher: Optional[Sequence[str]] = None, timeout: float = 60.0,
           env: Optional[Mapping[str, str]] = None) -> Dict[str, Any]:
    """Runs QuillmereDoctor for the media source's CLSID (and, with try_name,
    tries a camera of that name) and returns its parsed report, whether or
    not a check failed. Raises DoctorError if it cannot run or gives no
    report; after timeout seconds it is killed."""
    if not isinstance(clsid, str):
        raise TypeError("clsid must be a string")
    path = os.path.abspath(doctor_path or DOCTOR_PATH)
    arguments = [clsid, *(["--try", try_name] if try_name is not None else []), "--json"]
    try:
        argv = _process.command(path, arguments, launcher)
        _process.check_program(path, "QuillmereDoctor.exe")
    except HostStartError as error:
        raise DoctorError(str(error)) from None
    try:
        process = _process.spawn(argv, env)
    except (OSError, ValueError) as error:  # ValueError: a NUL in an argument
        raise DoctorError(f"cannot start {argv[0]}: {error}") from error
    try:
        out, err = process.communicate(b"", timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise DoctorError(f"the doctor gave no result within {timeout:g} s and was killed",
                          process.returncode, _text(out), _text(err)) from None
    stdout, stderr = _text(out), _text(err)
    status = process.returncode
    if status not in (0, 1):
        detail = f": {stderr.strip()}" if stderr.strip() else ""
        raise DoctorError(f"the doctor failed ({describe_exit(status)}){detail}", status, stdout, stderr)
    try:
        report = json.loads(stdout)
    except ValueError as error:
        raise DoctorError(f"the doctor's output is not JSON: {error}", status, stdout, stderr) from error
    if not isinstance(report, dict) or not isinstance(report.get("checks"), list):
        raise DoctorError("the doctor's output is not a report object", status, stdout, stderr)
    return report


def _text(data: Optional[bytes]) -> str:
    return (data or b"").decode("utf-8", "replace")
