"""Writes a zip of a folder that is the same bytes from every build.

    reproducible_zip.py <folder> <zip> <source folder>

Each file under the folder becomes an entry "<folder name>/<path>", in
order of path, deflated at level 9, with no extra fields, the archive
attribute alone (as Windows writes it), and one date for all:
SOURCE_DATE_EPOCH if set, else the time of the source folder's last
commit, else 1980-01-01 (the earliest date a zip can hold). The date is
written as UTC, so the builder's time zone does not reach the bytes.
"""

import os
import subprocess
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC


def release_time(source_folder):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            epoch = subprocess.run(
                ["git", "-C", source_folder, "log", "-1", "--format=%ct"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True,
            ).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            epoch = ""
    return max(int(epoch), EARLIEST) if epoch.isdigit() else EARLIEST


def entries(folder):
    found = []
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            found.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    return sorted(found)


def main(folder, zip_path, source_folder):
    date = time.gmtime(release_time(source_folder))[:6]
    top = os.path.basename(os.path.normpath(folder))
    partial = zip_path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for entry in entries(folder):
            info = zipfile.ZipInfo(f"{top}/{entry}", date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: no Unix mode bits
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            with open(os.path.join(folder, entry), "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    os.replace(partial, zip_path)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
