"""The Node package's NSIS include, in a small installer made with
makensis and run under Wine in the installers' prefix (WINEPREFIX): /S puts
the two media sources under Program Files and writes their classes exactly
as regsvr32 writes them for the same files; the uninstaller takes the keys
and the files away, and leaves the prefix as it was.

    nsis_install_test.py <wine> <makensis> <quillmere-sources.nsh> <feed source dll>
        <test pattern dll> <scratch folder> <dll>=<clsid>,... ...
"""
import os
import shutil
import subprocess
import sys

from installed_prefix import (CLASSES, TIMEOUT, Prefix, changes, check, classes_of, failures, files_in,
                              left_keys, names, regsvr32_classes, step, windows_path)

HERE = os.path.dirname(os.path.abspath(__file__))
UNINSTALLER = "uninstall.exe"


def main(wine, makensis, include, feed_source, test_pattern, scratch, *class_arguments):
    classes = {}
    for argument in class_arguments:
        dll, _, clsids = argument.partition("=")
        classes[dll] = clsids.split(",")
    shutil.rmtree(scratch, ignore_errors=True)
    sources = os.path.join(scratch, "sources")
    os.makedirs(sources)
    shutil.copyfile(feed_source, os.path.join(sources, "QuillmereFeedSource.dll"))
    shutil.copyfile(test_pattern, os.path.join(sources, "QuillmereTestPattern.dll"))
    installer = os.path.join(scratch, "setup.exe")
    made = subprocess.run([makensis, "-V2", f"-DINCLUDE={include}", f"-DSOURCES={sources}",
                           f"-DOUTFILE={installer}", os.path.join(HERE, "test_installer.nsi")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
    if made.returncode != 0:
        sys.exit(f"makensis failed:\n{made.stdout}{made.stderr}")
    prefix = Prefix(wine, scratch, "Quillmere NSIS Test")
    uninstaller = f"{prefix.installed_windows}\\{UNINSTALLER}"
    # NSIS's uninstaller runs a copy of itself from the temporary folder and
    # returns at once, unless told where it is installed; that must be the
    # last thing on its command line, unquoted, which only a batch file
    # gives it here (Wine quotes an argument with a space in it).
    batch = os.path.join(scratch, "uninstall.bat")
    with open(batch, "w", newline="\r\n") as file:
        file.write(f'"{uninstaller}" /S _?={prefix.installed_windows}\n')

    def uninstall():
        status = prefix.run_windowed("cmd", "/c", windows_path(batch))
        # Run in place, the uninstaller cannot delete itself, nor so its folder.
        left = sorted(files_in(prefix.installed)) if os.path.exists(prefix.installed) else []
        check(left == [UNINSTALLER], f"the uninstaller left [{', '.join(left)}] in its folder")
        shutil.rmtree(prefix.installed, ignore_errors=True)
        return status

    if os.path.exists(prefix.installed):  # a run stopped part-way
        uninstall()
        failures.clear()
    registry_before, files_before = prefix.registry(), prefix.files()

    step("install")
    check(prefix.run_windowed(installer, "/S") == 0, "the installer failed")
    installed = files_in(prefix.installed)
    check(sorted(installed) == sorted([*classes, UNINSTALLER]),
          f"the installer put [{', '.join(sorted(installed))}] under Program Files")
    for dll in classes:
        with open(os.path.join(sources, dll), "rb") as file:
            check(installed.get(dll) == file.read(), f"the installed {dll} is not the build's")
    written = classes_of(registry_before, prefix.registry())
    expected_keys = sorted(f"{CLASSES}{clsid}{suffix}" for clsids in classes.values()
                           for clsid in clsids for suffix in ("", "\\InprocServer32"))
    check(sorted(written) == expected_keys, f"the installer wrote the class keys {sorted(written)}")

    step("uninstall")
    check(uninstall() == 0, "the uninstaller failed")
    left = left_keys(registry_before, prefix.registry(), names(classes))
    check(left == [], f"the uninstaller left keys: {left}")
    left = changes(files_before, prefix.files())
    check(left == [], f"the uninstaller left files: {left}")

    step("regsvr32")
    regsvr32_written = regsvr32_classes(prefix, sources, classes, registry_before)
    check(regsvr32_written == written, f"regsvr32 wrote {regsvr32_written}\nthe installer wrote {written}")

    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("the NSIS include registered both sources as regsvr32 does, and its uninstaller removed them")


if __name__ == "__main__":
    if len(sys.argv) < 8:
        sys.exit(__doc__)
    main(*sys.argv[1:])
