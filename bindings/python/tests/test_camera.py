"""VirtualCamera against the real host under Wine and the stand-in camera
service: every way a start and a close can go."""
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from quillmere import (
    CameraNotSupportedError,
    DoctorError,
    FeedCamera,
    HostLostError,
    HostReportedError,
    HostStartError,
    HostTimeoutError,
    QuillmereError,
    RemovalFailedError,
    VirtualCamera,
    doctor,
)
from wine import (CLSID, RELEASE, REMOVE, START, WINE_ENDINGS, Build, closing_under_wine, create_call, ended_by_wine,
                  eventually, is_gone, options, python_launcher)

HERE = os.path.dirname(os.path.abspath(__file__))


def test_the_camera_exists_inside_the_with_block(standin):
    service = standin()
    with closing_under_wine(), VirtualCamera("Python Ready Camera", CLSID, **options(service)) as camera:
        assert camera.pid > 0
        assert service.calls() == [create_call("Python Ready Camera"), START]
        held = service.cameras()
        assert len(held) == 1 and 'friendlyName="Python Ready Camera"' in held[0]
        assert camera.wait_lost(0.2) is None
    assert service.calls() == [create_call("Python Ready Camera"), START, REMOVE, RELEASE]
    assert service.cameras() == []
    assert camera.wait_lost(0) in ((0, *WINE_ENDINGS) if Build.launcher else (0,))


def test_start_and_close_each_act_once(standin):
    service = standin()
    camera = VirtualCamera("Python Twice Camera", CLSID, **options(service))
    assert camera.start() is camera
    with pytest.raises(RuntimeError):
        camera.start()
    with camera:  # a started camera is entered as it is
        assert service.calls() == [create_call("Python Twice Camera"), START]
    with closing_under_wine():
        camera.close()
    assert service.calls() == [create_call("Python Twice Camera"), START, REMOVE, RELEASE]
    with pytest.raises(RuntimeError):
        camera.start()
    # Closed before it ever started: it never will.
    unstarted = VirtualCamera("Python Unstarted Camera", CLSID, **options(service))
    unstarted.close()
    with pytest.raises(RuntimeError):
        unstarted.start()


@pytest.mark.parametrize("call, status, symbol, meaning", [
    ("MFCreateVirtualCamera", 0x80040154, "REGDB_E_CLASSNOTREG", "no COM class is registered under the CLSID"),
    ("MFCreateVirtualCamera", 0x80070057, "E_INVALIDARG", "rejected an argument"),
    ("MFCreateVirtualCamera", 0x80070005, "E_ACCESSDENIED", "refused the request for this user"),
    ("Start", 0x800706BE, "RPC_S_CALL_FAILED", "failed or crashed inside the platform's frame server"),
    ("Start", 0x800401F9, "CO_E_ERRORINDLL", "cannot use it"),
    ("Start", 0x800711C7, "ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION", "application control refused"),
    ("Start", 0x8BADF00D, None, "see the troubleshooting table in docs/windows.md"),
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


# Each host, the folder where the build puts it beside the stand-in, and
# whether it reports the status itself. Wine 8 has no mfsensorgroup.dll: the
# loader ends Quillmere.exe with 0xC0000135, which wine64 passes on as its
# low 8 bits; the feed host binds the API itself and reports that status on
# its ERROR line.
UNSUPPORTED = [
    ("Quillmere.exe", "build/mingw/tests/camera/", False,
     lambda service: VirtualCamera("Python Unsupported Camera", CLSID,
                                   **options(service, host_path=Build.no_camera_host))),
    ("QuillmereFeed.exe", "build/mingw/tests/feed/feedhost/", True,
     lambda service: FeedCamera("Python Unsupported Feed", 64, 48, host_path=Build.feed, launcher=Build.launcher,
                                env=service.env, ready_timeout=60.0)),
]


@pytest.mark.parametrize("what, folder, reported, camera", UNSUPPORTED, ids=[row[0] for row in UNSUPPORTED])
def test_a_system_without_the_camera_api_is_not_supported(standin, what, folder, reported, camera):
    if what == "QuillmereFeed.exe" and not Build.feed:
        pytest.skip("no feed host in this build")
    service = standin()
    with pytest.raises(CameraNotSupportedError) as caught:
        camera(service).start()
    assert caught.value.symbol == "STATUS_DLL_NOT_FOUND"
    message = str(caught.value)
    if reported:
        assert (caught.value.exit_status, caught.value.hresult) == (None, 0xC0000135)
        assert f"{what} reported ERROR 0xC0000135 STATUS_DLL_NOT_FOUND)" in message
    else:
        assert (caught.value.exit_status, caught.value.hresult) == (0x35 if Build.launcher else 0xC0000135, None)
        assert f"{what} ended with 0x{caught.value.exit_status:08X} STATUS_DLL_NOT_FOUND before any line" in message
    assert "Windows 11 build 22000" in message
    # Through wine64, what the status means there, and where the build puts
    # this host beside the stand-in.
    assert (f"under Wine this means mfsensorgroup.dll was not found beside {what} " in message and message.endswith(
        f"the tests put the stand-in camera service's mfsensorgroup.dll there, as in {folder}")) == bool(Build.launcher)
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


@pytest.mark.parametrize("line", ["HELLO", "ERROR 0x80004005 x", "ERROR 0x8000400"],
                         ids=["neither", "error with trailing text", "error with seven digits"])
def test_a_line_that_is_neither_ready_nor_error(line):
    with pytest.raises(QuillmereError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, launcher=python_launcher(f"print({line!r})")).start()
    assert type(caught.value) is QuillmereError
    assert repr(line.encode()) in str(caught.value)


# A host waited for: within about its timeout, and not before it. The bound
# above is loose, for a loaded machine, yet far below the 30 s default.
TIMEOUT = 2.0
LATE = 10.0


def test_no_line_in_time_kills_the_host():
    # Stands in for a host that never writes its line.
    camera = VirtualCamera("N", CLSID, host_path=Build.host, ready_timeout=TIMEOUT,
                           launcher=python_launcher("import time; time.sleep(600)"))
    started = time.monotonic()
    with pytest.raises(HostTimeoutError) as caught:
        camera.start()
    elapsed = time.monotonic() - started
    assert TIMEOUT <= elapsed < TIMEOUT + LATE, elapsed
    assert isinstance(caught.value, TimeoutError)
    assert caught.value.timeout == TIMEOUT
    assert is_gone(caught.value.pid), f"process {caught.value.pid} still runs"


def test_an_error_line_from_a_host_that_never_ends():
    # Reported within about the timeout, once the host is killed.
    pid_file = os.path.join(tempfile.mkdtemp(dir=Build.scratch), "pid")
    script = (f"import os, time; open({pid_file!r}, 'w').write(str(os.getpid())); "
              "print('ERROR 0x80004005', flush=True); time.sleep(600)")
    started = time.monotonic()
    with pytest.raises(HostReportedError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, ready_timeout=TIMEOUT,
                      launcher=python_launcher(script)).start()
    elapsed = time.monotonic() - started
    assert caught.value.hresult == 0x80004005
    assert TIMEOUT <= elapsed < TIMEOUT + LATE, elapsed
    with open(pid_file) as file:
        pid = int(file.read())
    assert is_gone(pid), f"process {pid} still runs"


@pytest.mark.parametrize("exit_status", [0, 1, 3])
def test_a_host_that_ended_by_itself_after_ready_is_lost(exit_status):
    script = f"print('READY', flush=True); raise SystemExit({exit_status})"
    camera = VirtualCamera("N", CLSID, host_path=Build.host, launcher=python_launcher(script)).start()
    assert camera.wait_lost(30) == exit_status
    with pytest.raises(HostLostError) as caught:
        camera.close()
    assert type(caught.value) is HostLostError
    assert caught.value.exit_status == exit_status


def test_a_failed_removal(standin):
    service = standin(Remove="0x80070005")
    camera = VirtualCamera("Python Stuck Camera", CLSID, **options(service)).start()
    with pytest.raises((RemovalFailedError, HostLostError)) as caught:
        camera.close()
    if not ended_by_wine(caught.value):
        assert type(caught.value) is RemovalFailedError and caught.value.exit_status == 1
    with pytest.raises(type(caught.value)):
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
    with closing_under_wine(), VirtualCamera(name, CLSID, **options(service)):
        pass
    assert service.calls() == [create_call(name, CLSID), START, REMOVE, RELEASE]


# CreateProcess's limit, 32,767 characters with the terminating null, on the
# host's command line with each argument quoted.
ROOM = 32766 - len(f'"{Build.host}" "" "{CLSID}"')


@pytest.mark.parametrize("friendly_name, fits", [
    ("n" * ROOM, True),
    ("n" * (ROOM + 1), False),
    # Quoted, a backslash before the closing quote doubles, and a quote takes one.
    ("n" * (ROOM - 1) + "\\", False),
    ("n" * (ROOM - 2) + '"', True),
], ids=["fills it", "one character more", "a last backslash counts twice", "a quote counts twice"])
def test_a_friendly_name_as_long_as_the_command_line_holds(standin, friendly_name, fits):
    service = standin()
    camera = VirtualCamera(friendly_name, CLSID, **options(service))
    if fits:
        with closing_under_wine(), camera:
            pass
        assert service.calls() == [create_call(friendly_name), START, REMOVE, RELEASE]
        return
    with pytest.raises(ValueError) as caught:
        camera.start()
    assert str(caught.value) == ("the friendly name is too long: the host's command line would be 32767 "
                                 "characters, and Windows allows 32766")
    assert service.calls() == []


@pytest.mark.parametrize("host_path", [os.path.join(Build.scratch, "none.exe"), Build.scratch],
                         ids=["no file", "a folder"])
def test_no_host_at_the_path(host_path):
    with pytest.raises(HostStartError, match=r"no Quillmere\.exe at " + re.escape(host_path)):
        VirtualCamera("N", CLSID, host_path=host_path, launcher=Build.launcher).start()


@pytest.mark.parametrize("launcher", ["/usr/lib/wine/wine64", "", []],
                         ids=["a string", "an empty string", "an empty list"])
def test_a_launcher_that_is_no_list_of_strings(launcher):
    with pytest.raises(TypeError) as from_doctor:
        doctor(CLSID, doctor_path=Build.host, launcher=launcher)
    with pytest.raises(TypeError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, launcher=launcher).start()
    assert str(caught.value) == str(from_doctor.value) == "launcher must be a non-empty sequence of strings"


@pytest.mark.parametrize("clsid", [
    "",
    "5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01",
    "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0}",
    "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}x",
    "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0G}",
    "{5A4A0A55+8C1B-4E39-A8F1-2B7D2C8E9F01}",
    "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0\uff11}",
    "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}\n",
], ids=["empty", "unbraced", "short", "trailing text", "not hex", "no hyphen", "fullwidth digit",
        "line end"])
def test_a_clsid_of_another_form_is_refused_before_the_host_starts(clsid):
    # The host would pass it on, and only Windows would refuse it.
    with pytest.raises(ValueError) as caught:
        VirtualCamera("N", clsid, host_path=Build.host, launcher=python_launcher("raise SystemExit(9)"))
    assert str(caught.value) == (f'"{clsid}" is not a braced CLSID: pass the media source\'s CLSID as '
                                 "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}")


def test_a_clsid_in_lower_case_is_taken():
    with pytest.raises(HostStartError) as caught:
        VirtualCamera("N", CLSID.lower(), host_path=Build.host,
                      launcher=python_launcher("raise SystemExit(9)")).start()
    assert caught.value.exit_status == 9


# Lists, on standard error, the descriptors open in the launcher, then ends.
LIST_DESCRIPTORS = ["/bin/sh", "-c",
                    # (A redirection of the loop would open one of the shell's own.)
                    'for fd in $(seq 0 1023); do [ -e /proc/$$/fd/$fd ] && open="$open $fd"; done; '
                    'echo $open >&2; exit 3',
                    "sh"]


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="lists descriptors through /proc")
@pytest.mark.parametrize("run", ["camera", "doctor"])
def test_only_the_three_pipes_are_inherited(run):
    read_end, write_end = os.pipe()
    os.set_inheritable(write_end, True)
    try:
        if run == "camera":
            with pytest.raises(HostStartError) as caught:
                VirtualCamera("N", CLSID, host_path=Build.host, launcher=LIST_DESCRIPTORS).start()
        else:
            with pytest.raises(DoctorError) as caught:
                doctor(CLSID, doctor_path=Build.host, launcher=LIST_DESCRIPTORS)
    finally:
        os.close(read_end)
        os.close(write_end)
    assert caught.value.stderr.split() == ["0", "1", "2"]
    assert caught.value.exit_status == 3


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

