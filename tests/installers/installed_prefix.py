"""What the installers' tests share: a Wine prefix of their own, snapshots
of its files and registry, and what changed between two."""
import os
import shutil
import subprocess
import sys
import time

TIMEOUT = 180
# Where installers and COM registrations write. Wine itself changes keys
# elsewhere as it runs programs (display and network devices, the services'
# counter, the trust providers at a first signature check): outside these,
# a changed key counts only if it names something of the package's.
WATCHED_KEYS = ("HKEY_LOCAL_MACHINE\\Software\\Classes",
                "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes",
                "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion",
                "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion",
                "HKEY_CURRENT_USER\\Software\\Classes",
                "HKEY_CURRENT_USER\\Software\\Microsoft\\Installer")
# The installer's own bookkeeping, which Windows has from its setup and
# Wine makes at its first install: left empty, these are not the package's.
INSTALLER_KEYS = ("HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer",
                  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer")
CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\"
failures = []
STARTED = time.monotonic()


def step(name):
    print(f"{time.monotonic() - STARTED:6.1f} s  {name}", flush=True)


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", flush=True)
    return condition


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """The prefix in WINEPREFIX, and the folder under Program Files that
    the installer under test installs into."""

    def __init__(self, wine, scratch, folder):
        self.wine = wine
        self.scratch = scratch
        self.drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.installed = os.path.join(self.drive_c, "Program Files", folder)
        self.installed_windows = "C:\\Program Files\\" + folder

    def run(self, *arguments):
        """A console program's exit status and output."""
        result = subprocess.run([self.wine, *arguments], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def run_windowed(self, *arguments):
        """A windowed program's exit status. Its output is not taken: Wine's
        desktop process, which such a program starts, would hold the pipes
        open for many seconds after the program ends."""
        return subprocess.run([self.wine, *arguments], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT).returncode

    def msiexec(self, action, package):
        return self.run_windowed("msiexec", action, package, "/qn")

    def regsvr32(self, *arguments):
        return self.run_windowed("regsvr32", "/s", *arguments)

    def registry(self):
        """The machine's keys (the 64-bit view) and the user's, as
        {key: (value lines...)}."""
        text = ""
        for root in ("HKLM", "HKCU"):
            export = os.path.join(self.scratch, "export.reg")
            status, output = self.run("reg", "export", root, windows_path(export), "/reg:64", "/y")
            if status != 0:
                sys.exit(f"reg export {root} failed with {status}: {output}")
            with open(export, "rb") as file:
                text += file.read().decode("utf-16")
        keys, key = {}, None
        for line in text.splitlines():
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1]
                keys[key] = []
            elif key is not None and line:
                keys[key].append(line)
        return {k: tuple(v) for k, v in keys.items()}

    def files(self):
        """Every file and folder under C:, each file by its size and time
        (C: holds most of a gigabyte of Wine's own)."""
        found = {}
        for parent, folders, names in os.walk(self.drive_c):
            for name in folders:
                found[os.path.relpath(os.path.join(parent, name), self.drive_c)] = None
            for name in names:
                status = os.lstat(os.path.join(parent, name))
                found[os.path.relpath(os.path.join(parent, name), self.drive_c)] = (
                    status.st_size, status.st_mtime_ns)
        return found


def changes(before, after):
    """What differs between two snapshots, by name."""
    return sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))


def left_keys(before, after, names):
    """The keys that differ where installers write, or that name one of the
    names (the product's, its CLSIDs) anywhere; but for the installer's
    containers left empty."""
    left = []
    for key in changes(before, after):
        text = "\n".join((key, *before.get(key, ()), *after.get(key, ()))).lower()
        if not key.startswith(WATCHED_KEYS) and not any(name.lower() in text for name in names):
            continue
        if key not in before and after[key] == () and key.startswith(INSTALLER_KEYS):
            continue
        left.append(key)
    return left


def classes_of(before, after):
    """The keys under CLSID that appeared, with their values."""
    return {key: values for key, values in after.items()
            if key.startswith(CLASSES) and before.get(key) != values}


def names(classes):
    """What names the package in the registry: Quillmere, and each CLSID."""
    return ["Quillmere", *(clsid for clsids in classes.values() for clsid in clsids)]


def files_in(folder):
    """{path under the folder: bytes} of every file under it."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, folder).replace(os.sep, "/")] = file.read()
    return found


def regsvr32_classes(prefix, folder, dlls, before):
    """The class keys regsvr32 writes for the DLLs of a folder copied where
    the installer puts them; then unregistered and removed again."""
    shutil.copytree(folder, prefix.installed)
    for dll in dlls:
        status = prefix.regsvr32(f"{prefix.installed_windows}\\{dll}")
        check(status == 0, f"regsvr32 {dll} exited {status}")
    written = classes_of(before, prefix.registry())
    for dll in dlls:
        prefix.regsvr32("/u", f"{prefix.installed_windows}\\{dll}")
    shutil.rmtree(prefix.installed)
    left = left_keys(before, prefix.registry(), names(dlls))
    check(left == [], f"regsvr32 /u left keys: {left}")
    return written
