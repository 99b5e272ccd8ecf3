"""Writes the release's Windows Installer package from the release's folder,
the same bytes from every build of the same files.

    release_msi.py <wixl> <folder> <msi> <version> <source folder> [<dll>=<clsid>,...]...

Every file under the folder is installed per machine under
[ProgramFiles64Folder]Quillmere, one 64-bit component a file. Each <dll>
named (a path under the folder) gets, for each CLSID after it, the keys
its DllRegisterServer writes: HKLM\\SOFTWARE\\Classes\\CLSID\\{clsid}\\
InprocServer32 = the installed file's path, ThreadingModel = Both. They
are rows of the package's Registry table, so that the installer writes
them and removes them with the file, and nothing is run to register.

wixl draws a product code and a package code at random and dates the
package by the clock, and its cabinet takes each file's modification time.
So the product code is made from the version (a major upgrade needs a new
one for each version), the package code from everything the package holds,
the files are given the release's date (reproducible_zip.py's) before
wixl reads them, and the summary information's two dates are set to it
afterwards.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

import olefile

from reproducible_zip import entries, release_time

# Fixed for good: every version of the package upgrades every earlier one.
UPGRADE_CODE = "1D2DDCD9-E83F-48B6-944E-85D2409F7A04"
# The namespace the package's other GUIDs are made in, from names.
NAMESPACE = uuid.UUID("7C0F4E51-2A9B-4D36-8E1F-5B6A3C9D2E84")
CLASSES_KEY = "SOFTWARE\\Classes\\CLSID\\{}\\InprocServer32"

# The summary information's properties this rewrites.
SUMMARY_STREAM = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 0x1E, 0x40
FILETIME_EPOCH = 11644473600  # seconds from 1601-01-01 to 1970-01-01


def guid(name):
    return str(uuid.uuid5(NAMESPACE, name)).upper()


def identifier(prefix, path):
    """An MSI identifier for a path: letters, digits, '_' and '.'."""
    return prefix + "".join(c if c.isalnum() or c in "_." else "_" for c in path)


def parse_classes(arguments):
    classes = {}
    for argument in arguments:
        dll, _, clsids = argument.partition("=")
        classes[dll] = [c.upper() for c in clsids.split(",") if c]
        if not classes[dll]:
            sys.exit(f"release_msi.py: no CLSID for {dll}")
    return classes


def component(path, classes):
    name = identifier("file_", path)
    lines = [f'<Component Id={quoteattr(identifier("component_", path))} '
             f'Guid="{guid("component " + path)}" Win64="yes">',
             f'  <File Id={quoteattr(name)} Name={quoteattr(os.path.basename(path))} '
             f'Source={quoteattr(path)} KeyPath="yes"/>']
    for clsid in classes.get(path, []):
        key = quoteattr(CLASSES_KEY.format(clsid))
        lines.append(f'  <RegistryValue Root="HKLM" Key={key} Type="string" Value="[#{name}]"/>')
        lines.append(f'  <RegistryValue Root="HKLM" Key={key} Name="ThreadingModel" '
                     f'Type="string" Value="Both"/>')
    lines.append("</Component>")
    return lines


def directory(tree, folder, classes):
    """The Directory elements of one folder of the tree, files first."""
    lines = []
    for path in tree.get(folder, {}).get("files", []):
        lines += component(path, classes)
    for child in tree.get(folder, {}).get("folders", []):
        lines.append(f'<Directory Id={quoteattr(identifier("folder_", child))} '
                     f'Name={quoteattr(os.path.basename(child))}>')
        lines += ["  " + line for line in directory(tree, child, classes)]
        lines.append("</Directory>")
    return lines


def source(paths, version, classes):
    tree = {}
    for path in paths:
        parent = os.path.dirname(path)
        tree.setdefault(parent, {"files": [], "folders": []})["files"].append(path)
        while parent:
            above = os.path.dirname(parent)
            folders = tree.setdefault(above, {"files": [], "folders": []})["folders"]
            if parent not in folders:
                folders.append(parent)
            parent = above
    unknown = set(classes) - set(paths)
    if unknown:
        sys.exit(f"release_msi.py: no file {', '.join(sorted(unknown))} in the folder")
    components = [identifier("component_", path) for path in paths]
    body = directory(tree, "", classes)
    return "\n".join([
        '<?xml version="1.0" encoding="utf-8"?>',
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
        f'<Product Id="{guid("product " + version)}" Name="Quillmere" Language="1033"',
        f'         Version="{version}" Manufacturer="Quillmere" UpgradeCode="{UPGRADE_CODE}">',
        '<Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"',
        '         Description="Quillmere" Comments="Software virtual cameras for Windows 11 apps"/>',
        '<MajorUpgrade DowngradeErrorMessage="A later version of Quillmere is already installed."/>',
        # One feature, nothing to choose: Apps offers no Modify, only
        # uninstalling (and repairing, from the package).
        '<Property Id="ARPNOMODIFY" Value="1"/>',
        '<Media Id="1" Cabinet="Quillmere.cab" EmbedCab="yes"/>',
        '<Directory Id="TARGETDIR" Name="SourceDir">',
        '<Directory Id="ProgramFiles64Folder">',
        '<Directory Id="INSTALLDIR" Name="Quillmere">',
        *body,
        '</Directory>',
        '</Directory>',
        '</Directory>',
        '<Feature Id="Quillmere" Level="1">',
        *[f'  <ComponentRef Id={quoteattr(c)}/>' for c in components],
        '</Feature>',
        '</Product>',
        '</Wix>',
        ''])


def set_summary(msi, package_code, date):
    """Rewrites the revision number (the package code) and the two dates in
    place: each keeps its size, so the stream and the file keep theirs."""
    filetime = ((date + FILETIME_EPOCH) * 10_000_000).to_bytes(8, "little")
    revision = ("{" + package_code + "}").encode("ascii")
    with olefile.OleFileIO(msi, write_mode=True) as storage:
        data = bytearray(storage.openstream(SUMMARY_STREAM).read())
        section = int.from_bytes(data[44:48], "little")
        count = int.from_bytes(data[section + 4:section + 8], "little")
        found = set()
        for index in range(count):
            entry = section + 8 + 8 * index
            pid = int.from_bytes(data[entry:entry + 4], "little")
            at = section + int.from_bytes(data[entry + 4:entry + 8], "little")
            kind = int.from_bytes(data[at:at + 4], "little")
            if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
                data[at + 4:at + 12] = filetime
                found.add(pid)
            elif pid == PID_REVNUMBER and kind == VT_LPSTR:
                length = int.from_bytes(data[at + 4:at + 8], "little")
                if length < len(revision) + 1:
                    sys.exit("release_msi.py: the package code has no room")
                data[at + 8:at + 8 + length] = revision.ljust(length, b"\0")
                found.add(pid)
        if found != {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM}:
            sys.exit(f"release_msi.py: the summary information has no {sorted(found)} of 9, 12, 13")
        storage.write_stream(SUMMARY_STREAM, bytes(data))


def main(wixl, folder, msi, version, source_folder, *class_arguments):
    classes = parse_classes(class_arguments)
    date = release_time(source_folder)
    paths = entries(folder)
    text = source(paths, version, classes)
    content = hashlib.sha256(text.encode())
    with tempfile.TemporaryDirectory(prefix="release-msi-") as staging:
        for path in paths:
            copy = os.path.join(staging, path)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(os.path.join(folder, path), copy)
            os.utime(copy, (date, date))
            with open(copy, "rb") as file:
                content.update(path.encode() + b"\0" + hashlib.sha256(file.read()).digest())
        with open(os.path.join(staging, "Quillmere.wxs"), "w", encoding="utf-8") as file:
            file.write(text)
        partial = msi + ".partial"
        # The cabinet's dates are written in local time: UTC, whoever builds.
        environment = dict(os.environ, TZ="UTC0")
        result = subprocess.run([wixl, "-a", "x64", "-o", os.path.abspath(partial), "Quillmere.wxs"],
                                cwd=staging, env=environment, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"release_msi.py: wixl failed:\n{result.stdout}{result.stderr}")
    set_summary(partial, guid("package " + content.hexdigest()), date)
    os.replace(partial, msi)


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
