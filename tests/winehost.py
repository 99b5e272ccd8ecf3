"""The cross-built host run under Wine from Linux, with its three standard
streams on Unix pipes: the fastest pipes Wine has, and what a controlling
process on the Linux side would use."""
import os
import signal
import subprocess
import threading
import time


# How wine64 ends when Wine, not the host, ended it once the host had
# returned: the server kills a process that lingers for a moment, as a
# heavily loaded machine can make it (SIGKILL), and Wine 8 can crash in its
# own signal handling as a process ends (SIGSEGV; a fault in the host's code
# is an exception under Wine, never a signal). The host's status is lost
# then; the stand-in's journal, which each caller checks, still tells how it
# ended.
ENDED_BY_WINE = (-signal.SIGKILL, -signal.SIGSEGV)


def ended_by_wine(status, what):
    """True for one of Wine's ends above. Each is noted, one line, in the file
    that QUILLMERE_WINE_ENDS names, which scripts/test sums up as a run ends,
    so that a rise in them shows."""
    if status not in ENDED_BY_WINE:
        return False
    note_wine_end(signal.Signals(-status).name, what)
    return True


def note_wine_end(kind, what):
    notes = os.environ.get("QUILLMERE_WINE_ENDS")
    if notes:
        with open(notes, "a", encoding="utf-8") as file:
            file.write(f"{kind} {what}\n")


def without_wines_own_errors(errors, what):
    """Standard error less the lines Wine's client writes of its own troubles
    with the server ("wine client error:<thread>: ..."), each noted as Wine's
    ends are. One was seen once, "sendmsg: Socket operation on non-socket",
    from a host whose exit status, output and camera calls were all right, in
    a run of the whole suite side by side; the host writes no such line."""
    kept = []
    for line in errors.splitlines(keepends=True):
        if line.startswith(b"wine client error:"):
            note_wine_end("WINE-CLIENT-ERROR", what)
        else:
            kept.append(line)
    return b"".join(kept)


def windows_path(path):
    """Wine shows the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def camera_calls(name, clsid):
    """What the stand-in camera service journals for one whole run: created,
    started, removed, released."""
    return [
        f'MFCreateVirtualCamera type=0 lifetime=0 access=0 friendlyName="{name}" '
        f'sourceId="{clsid}" categories=null categoryCount=0 virtualCamera=set -> 0x00000000',
        "camera1.Start callback=null -> 0x00000000",
        "camera1.Remove -> 0x00000000",
        "camera1.Release count=0",
    ]


def journal_calls(path):
    """The stand-ins' journal as (thread id, call) pairs; none if no file."""
    try:
        with open(path, "rb") as journal:
            lines = journal.read().decode("ascii").splitlines()
    except FileNotFoundError:
        return []
    return [tuple(line.split(" ", 1)) for line in lines]


class Host:
    def __init__(self, wine, executable, arguments, journal=None, stdin=subprocess.PIPE):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("STANDIN_")}
        if journal:
            environment["STANDIN_JOURNAL"] = windows_path(journal)
            # A cameras folder of its own, as each host case has: the stand-in
            # service keys cameras by their parameters across processes.
            environment["STANDIN_CAMERAS"] = windows_path(journal + ".cameras")
        self.process = subprocess.Popen(
            [wine, executable, *arguments], env=environment,
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.started = time.perf_counter()
        self._changed = threading.Condition()
        self._streams = {"out": bytearray(), "err": bytearray()}
        self._ended = set()
        self._readers = [
            threading.Thread(target=self._collect, args=(name, stream), daemon=True)
            for name, stream in (("out", self.process.stdout), ("err", self.process.stderr))]
        for reader in self._readers:
            reader.start()

    def _collect(self, name, stream):
        while True:
            data = stream.read1(65536)
            with self._changed:
                if not data:
                    self._ended.add(name)
                    self._changed.notify_all()
                    return
                self._streams[name] += data
                self._changed.notify_all()

    def wait_for_line(self, timeout):
        with self._changed:
            return self._changed.wait_for(
                lambda: b"\n" in self._streams["out"] or "out" in self._ended, timeout)

    def output(self):
        with self._changed:
            return bytes(self._streams["out"])

    def errors(self):
        with self._changed:
            return bytes(self._streams["err"])

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.process.stdin.fileno(), view):]

    def close_input(self):
        self.process.stdin.close()

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit status, once the process has ended and both streams with it."""
        status = self.process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        return status

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()
