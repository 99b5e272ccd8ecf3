#!/usr/bin/python3
"""A controlling process for Quillmere on Linux, running the host under Wine:
what a controller's tests on Linux CI do, with the standard library alone.

    quillmere_controller.py <Quillmere.exe> <friendly name> <clsid>

Needs WINEPREFIX: a prefix of your own, booted already, whose server holds
none of your pipes (see docs/linux-ci.md). WINE names the loader; by default Debian's /usr/lib/wine/wine64.

Starts the host, waits for its status line, and keeps the camera until its
own standard input delivers a line or ends; then closes the host's input and
waits for the host to exit. One line says how the run ended; exit status:
0 held and removed, 1 the host reported ERROR, 2 usage, 3 no camera API,
4 anything else went wrong, 5 the camera was held but could not be removed.
"""
import os
import re
import subprocess
import sys
import threading

STATUS_LINE_TIMEOUT = 30
EXIT_TIMEOUT = 30
# Seen from Linux an exit status has 8 bits: STATUS_DLL_NOT_FOUND
# (0xC0000135) shows as 0x35, STATUS_ENTRYPOINT_NOT_FOUND (0xC0000139) as 0x39.
NO_CAMERA_API = {0xC0000135 & 0xFF, 0xC0000139 & 0xFF}
MEANINGS = {
    0x80040154: "the media source's class is not registered",
    0x80070005: "access denied",
    0x80070057: "an argument is not valid",
    0x800706BE: "the remote call failed: the media source failed in the frame server",
}


def start_host(executable, name, clsid):
    """The host under Wine, its three standard streams on pipes of ours.
    Popen closes every other descriptor in the child, so no host holds
    another's pipe."""
    environment = dict(os.environ, WINEDEBUG="-all")  # Wine's messages off the host's stderr
    wine = os.environ.get("WINE", "/usr/lib/wine/wine64")
    return subprocess.Popen([wine, executable, name, clsid], env=environment,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def read_line(stream, timeout):
    """The first line of the stream, b"" if it ended first, None on timeout."""
    line = []
    reader = threading.Thread(target=lambda: line.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return line[0] if line else None


def wait_for_stop():
    """Returns when our own input delivers a line or ends. Unbuffered: a
    thread left blocked in a buffered read stops the interpreter's exit."""
    while True:
        data = os.read(sys.stdin.fileno(), 4096)
        if not data or b"\n" in data:
            return


def end(host):
    host.kill()
    host.wait()


def main(argv):
    if len(argv) != 4:
        print("usage: quillmere_controller.py <Quillmere.exe> <friendly name> <clsid>",
              file=sys.stderr)
        return 2
    if not os.environ.get("WINEPREFIX"):
        print("set WINEPREFIX to a prefix of your own", file=sys.stderr)
        return 2
    try:
        host = start_host(*argv[1:])
    except OSError as error:
        print(f"cannot start Wine: {error}")
        return 4

    line = read_line(host.stdout, STATUS_LINE_TIMEOUT)
    if line is None:
        end(host)
        print(f"no status line within {STATUS_LINE_TIMEOUT} s; host ended")
        return 4
    if line != b"READY\r\n":
        try:
            status = host.wait(EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            end(host)
            print(f"unexpected status line {line!r}; the host did not exit and was ended")
            return 4
        error = re.fullmatch(rb"ERROR 0x([0-9A-F]{8})\r\n", line)
        if error:
            code = int(error[1], 16)
            print(f"host reported ERROR 0x{code:08X}: "
                  f"{MEANINGS.get(code, 'see the troubleshooting table in the README')}")
            return 1
        if line == b"" and status in NO_CAMERA_API:
            print(f"not supported here: no camera API (host ended with {status})")
            return 3
        print(f"unexpected status line {line!r}; host ended with {status}")
        return 4

    print(f"camera ready (host process {host.pid}); enter a line or end input to stop",
          flush=True)
    # Whichever comes first: a line or the end of our input, or the host's exit.
    done, ended = threading.Event(), threading.Event()
    threading.Thread(target=lambda: (wait_for_stop(), done.set()), daemon=True).start()
    threading.Thread(target=lambda: (host.wait(), ended.set(), done.set()), daemon=True).start()
    done.wait()
    if ended.is_set():
        print(f"the host ended while holding the camera, with {host.returncode}")
        return 4

    # Closing the host's input is the one way to end its camera.
    host.stdin.close()
    try:
        status = host.wait(EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        end(host)
        print(f"the host did not exit within {EXIT_TIMEOUT} s")
        return 4
    if status == 0:
        print("camera removed; host exited with 0")
        return 0
    if status == 1:
        print("the host could not remove the camera; host exited with 1")
        return 5
    print(f"the host ended after the hold with {status}")
    return 4


if __name__ == "__main__":
    sys.exit(main(sys.argv))
