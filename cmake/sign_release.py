"""Signs the release where the environment names a code-signing certificate:
every program and library in the release's folder before the zip and the
MSI take them, and then the MSI.

    sign_release.py files <folder> <source folder>
    sign_release.py package <msi> <source folder>

QUILLMERE_SIGNING_PFX names a PKCS#12 file, QUILLMERE_SIGNING_PASSWORD its
password (unset or empty for none). Without QUILLMERE_SIGNING_PFX nothing
is signed. Either way "files" writes into the folder's README.txt the line
that says which the release is.

Each signature is Authenticode, SHA-256, made by Debian's osslsigncode,
with the release's date (reproducible_zip.py's) as its signing time: RSA
signatures are deterministic, so one key gives the same bytes every time.
QUILLMERE_TIMESTAMP_URL adds an RFC 3161 timestamp from that server, whose
answer differs at each request, so such a release is not the same bytes
twice.
"""

import os
import re
import shutil
import subprocess
import sys
import textwrap

from reproducible_zip import entries, release_time

# The line docs/release/README.txt has in place of the signer.
UNSIGNED = "This release is not signed."
DESCRIPTION = "Quillmere"


def signed_files(folder):
    """The release's files that carry a signature: its programs and libraries,
    from the one list the zip and the MSI are made from."""
    return [path for path in entries(folder) if path.lower().endswith((".exe", ".dll"))]


class Signer:
    def __init__(self, pfx, password, timestamp_url, date):
        self.tool = shutil.which("osslsigncode")
        if self.tool is None:
            sys.exit("sign_release.py: QUILLMERE_SIGNING_PFX is set but osslsigncode is not "
                     "installed (scripts/setup.sh installs it when the variable is set)")
        if not os.path.isfile(pfx):
            sys.exit(f"sign_release.py: QUILLMERE_SIGNING_PFX names no file: {pfx}")
        self.pfx, self.password, self.timestamp_url, self.date = pfx, password, timestamp_url, date

    def sign(self, path):
        partial = path + ".signed"
        command = [self.tool, "sign", "-pkcs12", self.pfx, "-h", "sha256",
                   "-time", str(self.date), "-n", DESCRIPTION]
        if self.timestamp_url:
            command += ["-ts", self.timestamp_url]
        # The password goes through a pipe, never on a command line that
        # other users can read; none is asked for a key that has none.
        if self.password:
            command += ["-readpass", "-"]
        command += ["-in", path, "-out", partial]
        feed = {"input": self.password.encode()} if self.password else {"stdin": subprocess.DEVNULL}
        result = subprocess.run(command, capture_output=True, **feed)
        if result.returncode != 0:
            if os.path.exists(partial):
                os.remove(partial)
            output = (result.stdout + result.stderr).decode(errors="replace")
            sys.exit(f"sign_release.py: osslsigncode could not sign {path}:\n{output}")
        os.replace(partial, path)

    def subject(self, path):
        """The signer's subject, as the signature in a file names it."""
        result = subprocess.run([self.tool, "verify", "-in", path], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        found = re.search(r"Subject: (.+)", result.stdout)
        if found is None:
            sys.exit(f"sign_release.py: no signer in {path}'s signature:\n{result.stdout}")
        return found.group(1).strip()


def signer(source_folder):
    pfx = os.environ.get("QUILLMERE_SIGNING_PFX", "")
    if not pfx:
        return None
    return Signer(pfx, os.environ.get("QUILLMERE_SIGNING_PASSWORD", ""),
                  os.environ.get("QUILLMERE_TIMESTAMP_URL", ""), release_time(source_folder))


def say_which(readme, statement):
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    if text.count(UNSIGNED + "\n") != 1:
        sys.exit(f"sign_release.py: {readme} has no line \"{UNSIGNED}\" to say whether it is signed")
    with open(readme, "w", encoding="utf-8", newline="") as file:
        file.write(text.replace(UNSIGNED + "\n", statement))


def sign_files(folder, source_folder):
    readme = os.path.join(folder, "README.txt")
    chosen = signer(source_folder)
    if chosen is None:
        say_which(readme, UNSIGNED + "\n")
        return
    paths = signed_files(folder)
    if not paths:
        sys.exit(f"sign_release.py: no .exe or .dll in {folder}")
    for path in paths:
        chosen.sign(os.path.join(folder, path))
    subject = chosen.subject(os.path.join(folder, paths[0]))
    statement = (f"This release is signed: each .exe and .dll, and the MSI, carries an "
                 f"Authenticode signature (SHA-256) made with the certificate of {subject}.")
    say_which(readme, textwrap.fill(statement, width=76) + "\n")


def sign_package(msi, source_folder):
    chosen = signer(source_folder)
    if chosen is not None:
        chosen.sign(msi)


def main(what, path, source_folder):
    if what == "files":
        sign_files(path, source_folder)
    elif what == "package":
        sign_package(path, source_folder)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
