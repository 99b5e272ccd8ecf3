"""VirtualCamera against the real host under Wine and the stand-in camera
service: every way a start and a close can go."""
import json
import os
import re
import select
import signal
import subprocess
import sys

import pytest

from quillmere import (
    CameraNotSupportedError,
    HostLostError,
    HostReportedError,
    HostStartError,
    HostTimeoutError,
    QuillmereError,
    RemovalFailedError,
    VirtualCamera,
)
from wine import (CLSID, RELEASE, REMOVE, START, Build, create_call, eventually, is_gone, options,
                  python_launcher)

HERE = os.path.dirname(os.path.abspath(__file__))


def test_the_camera_exists_inside_the_with_block(standin):
    service = standin()
    with VirtualCamera("Python Ready Camera", CLSID, **options(service)) as camera:
        assert camera.pid > 0
        assert service.calls() == [create_call("Python Ready Camera"), START]
        held = service.cameras()
        assert len(held) == 1 and 'friendlyName="Python Ready Camera"' in held[0]
        assert camera.wait_lost(0.2) is None
    assert service.calls() == [create_call("Python Ready Camera"), START, REMOVE, RELEASE]
    assert service.cameras() == []
    assert camera.wait_lost(0) == 0


def test_start_and_close_each_act_once(standin):
    service = standin()
    camera = VirtualCamera("Python Twice Camera", CLSID, **options(service))
    assert camera.start() is camera
    with pytest.raises(RuntimeError):
        camera.start()
    with camera:  # a started camera is entered as it is
        assert service.calls() == [create_call("Python Twice Camera"), START]
    camera.close()
    assert service.calls() == [create_call("Python Twice Camera"), START, REMOVE, RELEASE]


@pytest.mark.parametrize("call, status, symbol, meaning", [
    ("MFCreateVirtualCamera", 0x80040154, "REGDB_E_CLASSNOTREG", "no COM class is registered under the CLSID"),
    ("MFCreateVirtualCamera", 0x80070057, "E_INVALIDARG", "rejected an argument"),
    ("MFCreateVirtualCamera", 0x80070005, "E_ACCESSDENIED", "refused the request for this user"),
    ("Start", 0x800706BE, "RPC_S_CALL_FAILED", "failed or crashed inside the platform's frame server"),
    ("Start", 0x800401F9, "CO_E_ERRORINDLL", "cannot use it"),
    ("Start", 0x800711C7, "ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION", "application control refused"),
    ("Start", 0x8BADF00D, None, "see the troubleshooting table in the README"),
])
def test_each_error_status_decoded(standin, call, status, symbol, meaning):
    hex_status = f"0x{status:08X}"
    service = standin(**{call: hex_status})
    name = f"Python Error Camera {hex_status}"
    with pytest.raises(HostReportedError) as caught:
        VirtualCamera(name, CLSID, **options(service)).start()
    error = caught.value
    assert isinstance(error, QuillmereError)
    assert (error.hresult, error.hex, error.symbol) == (status, hex_status, symbol)
    assert f"ERROR {hex_status}" in str(error) and meaning in str(error)
    # Raised only once the host had ended: it cleaned up after itself.
    if call == "Start":
        assert service.calls() == [create_call(name), f"camera1.Start callback=null -> {hex_status}",
                                   REMOVE, RELEASE]
    else:
        assert service.calls() == [create_call(name, status=hex_status)]
    assert service.cameras() == []


def test_a_system_without_the_camera_api_is_not_supported(standin):
    # Wine 8 has no mfsensorgroup.dll: the loader ends the host with
    # 0xC0000135, which wine64 passes on as its low 8 bits.
    service = standin()
    with pytest.raises(CameraNotSupportedError) as caught:
        VirtualCamera("Python Unsupported Camera", CLSID,
                      **options(service, host_path=Build.no_camera_host)).start()
    assert caught.value.symbol == "STATUS_DLL_NOT_FOUND"
    assert caught.value.exit_status == (0x35 if Build.launcher else 0xC0000135)
    assert f"ended with 0x{caught.value.exit_status:08X} STATUS_DLL_NOT_FOUND before any line" in str(caught.value)
    assert "Windows 11 build 22000" in str(caught.value)
    assert service.calls() == []


# (The not-supported statuses, as wine64 passes them on: test_statuses.py.)
@pytest.mark.parametrize("script, exit_status, stderr", [
    ("import sys; sys.stderr.write('launcher says no\\n'); raise SystemExit(3)", 3, "launcher says no\n"),
    ("raise SystemExit(0)", 0, ""),
], ids=["exit 3", "exit 0"])
def test_a_launcher_that_ends_before_any_line(script, exit_status, stderr):
    with pytest.raises(HostStartError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, launcher=python_launcher(script)).start()
    assert (caught.value.exit_status, caught.value.stderr) == (exit_status, stderr)
    assert f"exit status {exit_status}" in str(caught.value) and stderr.strip() in str(caught.value)


def test_a_launcher_that_leaves_its_streams_to_a_program_of_its_own():
    # As Wine's services do when the first program in a prefix starts them.
    script = ("import subprocess, sys; child = subprocess.Popen(['sleep', '60']); "
              "sys.stderr.write(f'holder {child.pid}\\n'); sys.stderr.flush(); raise SystemExit(3)")
    with pytest.raises(HostStartError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, ready_timeout=20.0,
                      launcher=python_launcher(script)).start()
    holder = re.search(r"holder (\d+)", caught.value.stderr)
    if holder:
        os.kill(int(holder.group(1)), signal.SIGKILL)
    assert caught.value.exit_status == 3


def test_a_line_that_is_neither_ready_nor_error():
    with pytest.raises(QuillmereError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, launcher=python_launcher("print('HELLO')")).start()
    assert type(caught.value) is QuillmereError
    assert "b'HELLO'" in str(caught.value)


def test_no_line_in_time_kills_the_host():
    # Stands in for a host that never writes its line.
    camera = VirtualCamera("N", CLSID, host_path=Build.host, ready_timeout=1.0,
                           launcher=python_launcher("import time; time.sleep(600)"))
    with pytest.raises(HostTimeoutError) as caught:
        camera.start()
    assert isinstance(caught.value, TimeoutError)
    assert caught.value.timeout == 1.0
    assert is_gone(caught.value.pid), f"process {caught.value.pid} still runs"


def test_a_failed_removal(standin):
    service = standin(Remove="0x80070005")
    camera = VirtualCamera("Python Stuck Camera", CLSID, **options(service)).start()
    with pytest.raises(RemovalFailedError) as caught:
        camera.close()
    assert caught.value.exit_status == 1
    with pytest.raises(RemovalFailedError):
        camera.close()
    assert service.calls() == [create_call("Python Stuck Camera"), START, "camera1.Remove -> 0x80070005",
                               RELEASE]


def test_the_host_killed_while_holding_is_lost(standin):
    service = standin()
    camera = VirtualCamera("Python Lost Camera", CLSID, **options(service)).start()
    os.kill(camera.pid, signal.SIGKILL)
    # Under Wine the host is the wine64 process itself; on Windows a kill
    # would show as TerminateProcess's exit status instead.
    assert camera.wait_lost(30) == -signal.SIGKILL
    with pytest.raises(HostLostError) as caught:
        camera.close()
    assert caught.value.exit_status == -signal.SIGKILL
    assert service.calls() == [create_call("Python Lost Camera"), START]
    assert eventually(lambda: service.cameras() == []), "the camera outlived its host"


def test_the_controlling_process_killed(standin):
    service = standin()
    holder = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "holder.py"),
         json.dumps({"friendly_name": "Python Orphaned Camera", "clsid": CLSID, **options(service)})],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        assert select.select([holder.stdout], [], [], 60)[0], "the controller never reported"
        report = holder.stdout.readline().decode()
        assert re.fullmatch(r"READY \d+\n", report), report
        assert service.calls() == [create_call("Python Orphaned Camera"), START]
        assert len(service.cameras()) == 1

        holder.send_signal(signal.SIGKILL)
        holder.wait(30)
    finally:
        holder.kill()
        holder.stdout.close()
    # The host's input ended with the process that held it.
    assert eventually(lambda: len(service.calls()) == 4), service.calls()
    assert service.calls() == [create_call("Python Orphaned Camera"), START, REMOVE, RELEASE]
    assert service.cameras() == []


@pytest.mark.parametrize("name", [
    "Front Camera",
    "  spaces around  ",
    'say "cheese"',
    '"',
    "C:\\Cameras\\",
    'back\\\\"slashes\\"',
    "\ttab",
    "Kamera ä € 日本 😀",
    "",
])
def test_arguments_arrive_unchanged(standin, name):
    service = standin()
    clsid = "{" + name + "}"
    with VirtualCamera(name, clsid, **options(service)):
        pass
    assert service.calls() == [create_call(name, clsid), START, REMOVE, RELEASE]


def test_no_host_at_the_path():
    with pytest.raises(HostStartError, match=r"no Quillmere\.exe at .*none\.exe"):
        VirtualCamera("N", CLSID, host_path=os.path.join(Build.scratch, "none.exe"),
                      launcher=Build.launcher).start()


def test_a_nul_in_an_argument_cannot_be_passed():
    with pytest.raises(HostStartError, match="null"):
        VirtualCamera("Front\0Camera", CLSID, host_path=Build.host, launcher=Build.launcher).start()


def test_no_launcher_at_the_path():
    with pytest.raises(HostStartError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host,
                      launcher=[os.path.join(Build.scratch, "no-such-launcher")]).start()
    assert isinstance(caught.value.__cause__, FileNotFoundError)


@pytest.mark.skipif(sys.platform == "win32", reason="Windows runs the host itself")
def test_no_launcher_on_a_system_other_than_windows():
    with pytest.raises(HostStartError, match=f"Windows program; on {sys.platform} pass a launcher"):
        VirtualCamera("N", CLSID, host_path=Build.host).start()

