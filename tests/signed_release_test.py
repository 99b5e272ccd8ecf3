"""Signs the release with a throwaway certificate and reads every signature back.

    signed_release_test.py <cpack> <build folder> <package name> <msi name or ""> <msiextract>
                           <entry>=<original>|... <scratch folder>

Makes a test CA and a code-signing certificate under it with openssl, in
the scratch folder, and exports the one key twice: with a password and
without. The release made with each (cpack, as docs/building.md gives it)
must be the same bytes, zip, MSI and SHA256SUMS; every .exe and .dll in
the zip and in the MSI, and the MSI itself, must verify against the test
CA (osslsigncode verify -CAfile) and not against another CA, signed at the
release's date; osslsigncode must sign each file once and never see the
password on its command line; the Node and Python packages must get the
signed files; and the release made without the variables must carry no
signature.
A wrong or missing password, a missing PKCS#12 file, or a timestamp
server that does not answer, must stop the release and leave none of its
files in its folder.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import zipfile

SIGNING_VARIABLES = ("QUILLMERE_SIGNING_PFX", "QUILLMERE_SIGNING_PASSWORD", "QUILLMERE_TIMESTAMP_URL")
PASSWORD = 'a pass phrase with "quotes" and $HOME'
SUBJECT = "/CN=Quillmere Test Signer"
DATE = "1700000000"  # the signatures' time: Nov 14 22:13:20 2023 GMT
EXTENSIONS = """[req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def run(command, **options):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            **options)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def make_keys(folder):
    """A CA, a second CA that signed nothing, and a code-signing certificate
    from the first, its key in two PKCS#12 files."""
    os.makedirs(folder)
    config = os.path.join(folder, "extensions.cnf")
    with open(config, "w", encoding="utf-8") as file:
        file.write(EXTENSIONS)
    path = lambda name: os.path.join(folder, name)
    for ca, name in (("ca", "Quillmere Test CA"), ("other-ca", "Quillmere Other CA")):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(ca + ".key"),
             "-out", path(ca + ".pem"), "-days", "2", "-subj", "/CN=" + name, "-config", config,
             "-extensions", "authority"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("signer.key"),
         "-out", path("signer.csr"), "-subj", SUBJECT, "-config", config])
    run(["openssl", "x509", "-req", "-in", path("signer.csr"), "-CA", path("ca.pem"),
         "-CAkey", path("ca.key"), "-set_serial", "2", "-days", "2", "-out", path("signer.pem"),
         "-extfile", config, "-extensions", "signer"])
    environment = dict(os.environ, TEST_PFX_PASSWORD=PASSWORD)
    for pfx, password in (("with-password.pfx", "env:TEST_PFX_PASSWORD"), ("without.pfx", "pass:")):
        run(["openssl", "pkcs12", "-export", "-inkey", path("signer.key"), "-in", path("signer.pem"),
             "-out", path(pfx), "-passout", password], env=environment)


def recording_signer(folder):
    """A folder with an osslsigncode that writes each of its command lines
    to a file and runs the real one: for PATH, to see what other users would
    see of its arguments."""
    os.makedirs(folder)
    real, log = shutil.which("osslsigncode"), os.path.join(folder, "command-lines")
    shim = os.path.join(folder, "osslsigncode")
    with open(shim, "w", encoding="utf-8") as file:
        file.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\nexec "{real}" "$@"\n')
    os.chmod(shim, 0o755)
    return log


def release(cpack, build, folder, signing=None, path_first=None):
    """Runs the release command into the folder with the signing variables
    given and no others; returns its exit status and output."""
    environment = {k: v for k, v in os.environ.items() if k not in SIGNING_VARIABLES}
    environment.update(signing or {}, SOURCE_DATE_EPOCH=DATE)
    if path_first:
        environment["PATH"] = path_first + os.pathsep + environment["PATH"]
    result = subprocess.run(
        [cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", folder,
         "-D", "CPACK_QUILLMERE_NODE_PACKAGE=" + os.path.join(folder, "packages", "node"),
         "-D", "CPACK_QUILLMERE_PYTHON_PACKAGE=" + os.path.join(folder, "packages", "python")],
        cwd=build, env=environment, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def verify(path, ca):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def main(cpack, build, name, msi, msiextract, files, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    keys = os.path.join(scratch, "keys")
    make_keys(keys)
    ca, other_ca = os.path.join(keys, "ca.pem"), os.path.join(keys, "other-ca.pem")
    signed = [entry.partition("=")[0] for entry in files.split("|")]
    signed = [entry for entry in signed if entry.lower().endswith((".exe", ".dll"))]
    check(len(signed) >= 2, f"the release names programs and libraries: {signed}")

    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
    recorder = os.path.join(scratch, "recorder")
    command_lines = recording_signer(recorder)
    for folder, pfx, password, path_first in (
            (first, "with-password.pfx", {"QUILLMERE_SIGNING_PASSWORD": PASSWORD}, recorder),
            (second, "without.pfx", {}, None)):
        status, output = release(cpack, build, folder,
                                 dict(password, QUILLMERE_SIGNING_PFX=os.path.join(keys, pfx)), path_first)
        if status != 0:
            sys.exit(f"the signed release into {folder} failed ({status}):\n{output}")
    with open(command_lines, encoding="utf-8") as file:
        lines = file.read().splitlines()
    check(sum(" sign " in f" {line} " for line in lines) == len(signed) + (1 if msi else 0),
          f"osslsigncode signed each file once:\n" + "\n".join(lines))
    check(not any("pass phrase" in line for line in lines),
          "the password is on osslsigncode's command line:\n" + "\n".join(lines))
    products = [name + ".zip", "SHA256SUMS"] + ([msi] if msi else [])
    for product in products:
        check(filecmp.cmp(os.path.join(first, product), os.path.join(second, product), shallow=False),
              f"{product} is the same bytes from both signed runs")

    unpacked = os.path.join(scratch, "unpacked")
    with zipfile.ZipFile(os.path.join(first, name + ".zip")) as archive:
        archive.extractall(unpacked)
    release_folder = os.path.join(unpacked, name)
    for entry in signed:
        path = os.path.join(release_folder, entry)
        good, output = verify(path, ca)
        check(good, f"{entry} in the zip verifies against the test CA:\n{output}")
        check(f"Subject: {SUBJECT}" in output, f"{entry} is signed by {SUBJECT}")
        check("Signing time: Nov 14 22:13:20 2023 GMT" in output,
              f"{entry} is signed at the release's date:\n{output}")
        check("Message digest algorithm  : SHA256" in output, f"{entry}'s digest is SHA-256")
        for package in ("node/bin", "python/src/quillmere/bin"):
            if entry in os.listdir(os.path.join(first, "packages", package)):
                check(filecmp.cmp(path, os.path.join(first, "packages", package, entry), shallow=False),
                      f"the {package} package has the signed {entry}")
    for package in ("node/bin", "python/src/quillmere/bin"):
        check(sorted(os.listdir(os.path.join(first, "packages", package))) ==
              sorted(entry for entry in signed if entry != "QuillmereController.exe"),
              f"the {package} package takes the release's programs and libraries")
    good, output = verify(os.path.join(release_folder, signed[0]), other_ca)
    check(not good, f"{signed[0]} does not verify against a CA that did not sign it")
    with open(os.path.join(release_folder, "README.txt"), encoding="utf-8") as file:
        readme = " ".join(file.read().split())
    check(f"This release is signed: each .exe and .dll, and the MSI, carries an Authenticode "
          f"signature (SHA-256) made with the certificate of {SUBJECT}." in readme
          and "not signed" not in readme, "README.txt says the release is signed, and by whom")

    if msi:
        good, output = verify(os.path.join(first, msi), ca)
        check(good, f"the MSI verifies against the test CA:\n{output}")
        check(not verify(os.path.join(first, msi), other_ca)[0], "the MSI does not verify against another CA")
        installed = os.path.join(scratch, "msi")
        os.makedirs(installed)
        run([msiextract, "-C", installed, os.path.join(first, msi)])
        for entry in signed:
            check(filecmp.cmp(os.path.join(installed, "Quillmere", entry),
                              os.path.join(release_folder, entry), shallow=False),
                  f"the MSI installs the zip's signed {entry}")
            check(verify(os.path.join(installed, "Quillmere", entry), ca)[0],
                  f"{entry} in the MSI verifies against the test CA")

    unsigned = os.path.join(scratch, "unsigned")
    status, output = release(cpack, build, unsigned)
    check(status == 0, f"the release without the variables is made:\n{output}")
    if status == 0:
        with zipfile.ZipFile(os.path.join(unsigned, name + ".zip")) as archive:
            archive.extractall(os.path.join(scratch, "unsigned-unpacked"))
            readme = archive.read(f"{name}/README.txt").decode()
        for entry in signed:
            good, output = verify(os.path.join(scratch, "unsigned-unpacked", name, entry), ca)
            check(not good and "No signature found" in output, f"{entry} is unsigned without the variables")
        if msi:
            good, output = verify(os.path.join(unsigned, msi), ca)
            check(not good, "the MSI is unsigned without the variables")
        check("\nThis release is not signed.\n" in readme, "README.txt says the release is not signed")
        check(not os.path.exists(os.path.join(unsigned, "packages")),
              "the release without the variables leaves the packages' files alone")

    # The signing's failures stop the release, and leave nothing to ship.
    pfx = os.path.join(keys, "with-password.pfx")
    for index, (what, signing) in enumerate((
            ("a wrong password", {"QUILLMERE_SIGNING_PFX": pfx, "QUILLMERE_SIGNING_PASSWORD": "wrong"}),
            ("no password for a key that has one", {"QUILLMERE_SIGNING_PFX": pfx}),
            ("a PKCS#12 file that is not there", {"QUILLMERE_SIGNING_PFX": pfx + ".missing"}),
            # A port nothing listens on: the request is refused at once.
            ("a timestamp server that does not answer",
             {"QUILLMERE_SIGNING_PFX": pfx, "QUILLMERE_SIGNING_PASSWORD": PASSWORD,
              "QUILLMERE_TIMESTAMP_URL": "http://127.0.0.1:9/"}))):
        folder = os.path.join(scratch, f"failing-{index}")
        status, output = release(cpack, build, folder, signing)
        check(status != 0 and "could not sign" in output, f"{what} stops the release:\n{output}")
        left = [product for product in products if os.path.exists(os.path.join(folder, product))]
        check(left == [], f"{what} leaves {left} in the release's folder")

    if failures:
        sys.exit(f"{len(failures)} checks failed")
    shutil.rmtree(scratch)
    print(f"signed and verified: {', '.join(signed)}" + (f", {msi}" if msi else "")
          + "; two signed runs the same bytes; the unsigned release has no signature")


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    main(*sys.argv[1:])
