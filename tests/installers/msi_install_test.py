"""The release's MSI installed, used, upgraded and removed with Wine's
msiexec, in a prefix of this test's own (WINEPREFIX):
  - /i /qn puts every file of the zip, byte for byte, under
    C:\\Program Files\\Quillmere, and writes the COM classes of both sources
    exactly as regsvr32 writes them for the same files;
  - the installed doctor's checks of each installed class pass;
  - the installed feed host shows frames to a consumer that finds the
    installed source by its slot's CLSID;
  - /x /qn leaves the prefix's files and registry as they were;
  - Apps offers no Modify for it (NoModify in its uninstall key);
  - a package rebuilt at the installed version from other files has the
    same product code and another package code, which Windows Installer
    refuses (ERROR_PRODUCT_VERSION, 1638); Wine's msiexec returns 0, and
    the installed files must stay as they were;
  - a later version installed over an earlier one leaves one version, and
    none of the earlier one's files; the earlier one then refuses to go
    over it.

    msi_install_test.py <wine> <release folder> <msi name> <zip name> <version>
        <feed consumer> <stand-in mfsensorgroup.dll> <wixl> <release_msi.py>
        <scratch folder> <dll>=<clsid>,... ...
"""
import json
import os
import shutil
import subprocess
import sys
import zipfile

from installed_prefix import (CLASSES, TIMEOUT, Prefix, changes, check, classes_of, failures, files_in,
                              left_keys, names, regsvr32_classes, step, windows_path)

UNINSTALL = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
OLDER_VERSION = "0.0.1"
RETIRED = "Retired.txt"  # a file only the older version has
# Sent as R, G, B; seen as Y, U, V in BT.601's studio range.
RED, RED_YUV = (255, 0, 0), (81, 90, 240)



def products(registry):
    """The installed products named Quillmere: {product code: version}."""
    found = {}
    for key, values in registry.items():
        code = key[len(UNINSTALL):]
        if key.startswith(UNINSTALL) and "\\" not in code and '"DisplayName"="Quillmere"' in values:
            version = [v for v in values if v.startswith('"DisplayVersion"=')]
            found[code] = version[0].split("=", 1)[1].strip('"') if version else None
    return found


def unpack(zip_path, folder):
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(folder)
    top = os.path.join(folder, os.listdir(folder)[0])
    return top, files_in(top)


def check_doctor(prefix, classes):
    doctor = "C:\\Program Files\\Quillmere\\QuillmereDoctor.exe"
    for dll, clsids in classes.items():
        for clsid in clsids:
            status, output = prefix.run(doctor, clsid, "--json")
            try:
                checks = {c["id"]: c for c in json.loads(output)["checks"]}
            except (ValueError, KeyError):
                check(False, f"the doctor's output for {clsid} is not its JSON: {output!r}")
                continue
            # The system's checks describe Wine; the source's are the package's.
            source = {i: c for i, c in checks.items() if i.startswith("source-")
                      or i in ("registration", "threading-model")}
            path = f"C:\\Program Files\\Quillmere\\{dll}"
            check(source.get("registration", {}).get("detail", "").endswith(f"= {path}"),
                  f"the doctor sees {clsid} registered as {source.get('registration')}")
            for identity in ("registration", "threading-model", "source-path", "source-file",
                             "source-architecture", "source-exports", "source-dependencies",
                             "source-access", "source-download-mark"):
                check(source.get(identity, {}).get("result") == "ok",
                      f"the doctor's {identity} for {clsid}: {source.get(identity)}")
            # Unsigned: the only warning the package's own files give.
            check(source.get("source-signature", {}).get("result") == "warn",
                  f"the doctor's source-signature for {clsid}: {source.get('source-signature')}")


def near(seen, colour):
    return seen is not None and all(abs(a - b) <= 2 for a, b in zip(seen, colour))


def check_feed(prefix, consumer_exe, slots):
    """The installed feed host, a red frame, and a consumer of its slot in a
    folder with no source DLL beside it: COM must find the installed one."""
    folder = os.path.join(prefix.scratch, "consumer")
    os.makedirs(folder, exist_ok=True)
    consumer_copy = os.path.join(folder, "feed_consumer.exe")
    shutil.copyfile(consumer_exe, consumer_copy)
    environment = {k: v for k, v in os.environ.items() if not k.startswith("STANDIN_")}
    environment["STANDIN_JOURNAL"] = windows_path(os.path.join(prefix.scratch, "journal"))
    environment["STANDIN_CAMERAS"] = windows_path(os.path.join(prefix.scratch, "cameras"))
    host = subprocess.Popen(
        [prefix.wine, os.path.join(prefix.installed, "QuillmereFeed.exe"), "MSI Feed", "rgb24", "64x48"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
    consumer = None
    try:
        ready = host.stdout.readline().decode().strip()
        if not check(ready.startswith("READY ") and ready.split()[1] in slots,
                     f"the installed feed host said {ready!r}"):
            return
        consumer = subprocess.Popen([prefix.wine, consumer_copy, ready.split()[1], "NV12", "640x480"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)

        def command(text):
            consumer.stdin.write(text.encode() + b"\n")
            consumer.stdin.flush()
            return consumer.stdout.readline().decode().strip()

        started = command("start")
        if not check(started == "STARTED", f"the consumer of the installed source said {started!r}"):
            return
        check(host.stdout.readline().decode().strip() == "STREAMING 640x480@30 NV12",
              "the installed feed host did not say the consumer streams")
        frame = bytes(RED) * (64 * 48)
        seen = None
        for _ in range(300):
            host.stdin.write(frame)
            host.stdin.flush()
            line = command("sample")
            if not line.startswith("SAMPLE "):
                break
            seen = tuple(int(v) for v in line.split()[1:])
            if near(seen, RED_YUV):
                break
        check(near(seen, RED_YUV), f"the consumer saw {seen} of the red frame, expected {RED_YUV}")
        check(command("stop") == "STOPPED", "the consumer did not stop")
    finally:
        if consumer:
            consumer.stdin.close()
            consumer.wait(TIMEOUT)
        host.stdin.close()
        host.wait(TIMEOUT)


def codes(msi):
    """A package's product code and package code, as msiinfo reads them."""
    msiinfo = shutil.which("msiinfo")
    if msiinfo is None:
        sys.exit("msiinfo not found: scripts/test installs msitools")
    properties = subprocess.run([msiinfo, "export", msi, "Property"], capture_output=True, text=True,
                                check=True).stdout
    summary = subprocess.run([msiinfo, "suminfo", msi], capture_output=True, text=True, check=True).stdout
    product = [line.split("\t")[1] for line in properties.splitlines() if line.startswith("ProductCode\t")]
    package = [line.split(": ")[1] for line in summary.splitlines() if line.startswith("Revision number")]
    if len(product) != 1 or len(package) != 1:
        sys.exit(f"no product or package code in {msi}:\n{properties}{summary}")
    return product[0], package[0]


def make_msi(release_msi, wixl, folder, msi, version, class_arguments):
    made = subprocess.run([sys.executable, release_msi, wixl, folder, msi, version,
                           os.path.dirname(os.path.dirname(release_msi)), *class_arguments])
    if made.returncode != 0:
        sys.exit(f"could not make {msi}")


def main(wine, release, msi_name, zip_name, version, consumer, standin, wixl, release_msi, scratch,
         *class_arguments):
    classes = {}
    for argument in class_arguments:
        dll, _, clsids = argument.partition("=")
        classes[dll] = clsids.split(",")
    slots = classes["QuillmereFeedSource.dll"]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    prefix = Prefix(wine, scratch, "Quillmere")
    msi = os.path.join(release, msi_name)
    top, zipped = unpack(os.path.join(release, zip_name), os.path.join(scratch, "zip"))

    # The camera service the installed feed host binds, as System32's: Wine has none.
    shutil.copyfile(standin, os.path.join(prefix.drive_c, "windows", "system32", "mfsensorgroup.dll"))
    # A run stopped part-way may have left a version installed, or the
    # files regsvr32 registered.
    for code in products(prefix.registry()):
        prefix.msiexec("/x", code)
    if os.path.exists(prefix.installed):
        for dll in classes:
            prefix.regsvr32("/u", f"{prefix.installed_windows}\\{dll}")
        shutil.rmtree(prefix.installed)
    registry_before, files_before = prefix.registry(), prefix.files()

    step("install")
    check(prefix.msiexec("/i", windows_path(msi)) == 0, "msiexec /i failed")
    installed = files_in(prefix.installed)
    check(sorted(installed) == sorted(zipped),
          f"installed [{', '.join(sorted(installed))}], the zip holds [{', '.join(sorted(zipped))}]")
    for name, data in zipped.items():
        check(installed.get(name) == data, f"the installed {name} is not the zip's")
    registry_installed = prefix.registry()
    msi_classes = classes_of(registry_before, registry_installed)
    expected_keys = sorted(f"{CLASSES}{clsid}{suffix}" for clsids in classes.values()
                           for clsid in clsids for suffix in ("", "\\InprocServer32"))
    check(sorted(msi_classes) == expected_keys,
          f"the MSI wrote the class keys {sorted(msi_classes)}, expected {expected_keys}")
    check(list(products(registry_installed).values()) == [version],
          f"installed products {products(registry_installed)}, expected one of version {version}")
    for code in products(registry_installed):
        check('"NoModify"=dword:00000001' in registry_installed[UNINSTALL + code],
              f"the uninstall key offers Modify: {registry_installed[UNINSTALL + code]}")

    # The same version made again from other files: one product code, another package.
    step("same version")
    rebuilt_folder = os.path.join(scratch, "rebuilt", os.path.basename(top))
    shutil.copytree(top, rebuilt_folder)
    with open(os.path.join(rebuilt_folder, "README.txt"), "a") as file:
        file.write("rebuilt\n")
    rebuilt = os.path.join(scratch, f"Quillmere-{version}-rebuilt.msi")
    make_msi(release_msi, wixl, rebuilt_folder, rebuilt, version, class_arguments)
    (release_product, release_package), (rebuilt_product, rebuilt_package) = codes(msi), codes(rebuilt)
    check(rebuilt_product == release_product and rebuilt_package != release_package,
          f"the release has product and package codes {release_product}, {release_package}; "
          f"rebuilt from other files, {rebuilt_product}, {rebuilt_package}")
    prefix.msiexec("/i", windows_path(rebuilt))
    check(files_in(prefix.installed) == zipped, "the rebuilt package changed the installed files")

    step("doctor")
    check_doctor(prefix, classes)
    step("feed")
    check_feed(prefix, consumer, slots)

    step("uninstall")
    check(prefix.msiexec("/x", windows_path(msi)) == 0, "msiexec /x failed")
    left = left_keys(registry_before, prefix.registry(), names(classes))
    check(left == [], f"the uninstall left keys: {left}")
    check(changes(files_before, prefix.files()) == [],
          f"the uninstall left files: {changes(files_before, prefix.files())}")

    # The same files registered by regsvr32, as the zip's users do.
    step("regsvr32")
    regsvr32_written = regsvr32_classes(prefix, top, classes, registry_before)
    check(regsvr32_written == msi_classes, f"regsvr32 wrote {regsvr32_written}\nthe MSI wrote {msi_classes}")

    # An earlier version, with a file the release no longer has, then the release over it.
    step("upgrade")
    older_folder = os.path.join(scratch, "older", os.path.basename(top))
    shutil.copytree(top, older_folder)
    with open(os.path.join(older_folder, RETIRED), "w") as file:
        file.write("only in the earlier version\n")
    older = os.path.join(scratch, f"Quillmere-{OLDER_VERSION}-x64.msi")
    make_msi(release_msi, wixl, older_folder, older, OLDER_VERSION, class_arguments)
    check(prefix.msiexec("/i", windows_path(older)) == 0, "msiexec /i of the earlier version failed")
    check(os.path.exists(os.path.join(prefix.installed, RETIRED)), "the earlier version is not installed")
    check(prefix.msiexec("/i", windows_path(msi)) == 0, "msiexec /i of the release over the earlier version failed")
    registry_upgraded = prefix.registry()
    check(list(products(registry_upgraded).values()) == [version],
          f"after the upgrade: products {products(registry_upgraded)}, expected one of version {version}")
    check(files_in(prefix.installed) == zipped,
          f"after the upgrade the folder holds [{', '.join(sorted(files_in(prefix.installed)))}]")
    check(classes_of(registry_before, registry_upgraded) == msi_classes,
          "after the upgrade the class keys are not the release's")
    # Back down is refused, and changes nothing.
    check(prefix.msiexec("/i", windows_path(older)) != 0, "the earlier version went over the later one")
    check(files_in(prefix.installed) == zipped, "the refused earlier version changed the files")
    check(prefix.msiexec("/x", windows_path(msi)) == 0, "msiexec /x after the upgrade failed")
    left = left_keys(registry_before, prefix.registry(), names(classes))
    check(left == [], f"the upgraded install's uninstall left keys: {left}")
    check(changes(files_before, prefix.files()) == [],
          f"the upgraded install's uninstall left files: {changes(files_before, prefix.files())}")

    os.remove(os.path.join(prefix.drive_c, "windows", "system32", "mfsensorgroup.dll"))
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print(f"{msi_name}: installed, checked, used, upgraded over {OLDER_VERSION} and removed")


if __name__ == "__main__":
    if len(sys.argv) < 12:
        sys.exit(__doc__)
    main(*sys.argv[1:])
