#!/usr/bin/env python3
"""Prints the machine's apt entries as deb-src entries, in deb822 form.

Reads /etc/apt/sources.list and /etc/apt/sources.list.d/*.list and *.sources
(the files apt itself reads), or the files given, so that apt can fetch
source packages from the same archives, with the same keys, through a
private source list that leaves the machine's own configuration alone.
"""

import glob
import os
import re
import sys

# One-line options and the deb822 fields they stand for (sources.list(5)).
ONE_LINE_OPTIONS = {
    "arch": "Architectures",
    "lang": "Languages",
    "target": "Targets",
    "pdiffs": "PDiffs",
    "by-hash": "By-Hash",
    "allow-insecure": "Allow-Insecure",
    "allow-weak": "Allow-Weak",
    "allow-downgrade-to-insecure": "Allow-Downgrade-To-Insecure",
    "trusted": "Trusted",
    "signed-by": "Signed-By",
    "check-valid-until": "Check-Valid-Until",
    "valid-until-min": "Valid-Until-Min",
    "valid-until-max": "Valid-Until-Max",
    "check-date": "Check-Date",
    "date-max-future": "Date-Max-Future",
    "inrelease-path": "InRelease-Path",
    "snapshot": "Snapshot",
}
SUFFIXES = {"+": "-Add", "-": "-Remove"}


class SourcesError(Exception):
    pass


def system_files(root="/etc/apt"):
    files = [os.path.join(root, "sources.list")]
    parts = os.path.join(root, "sources.list.d")
    files += sorted(glob.glob(os.path.join(parts, "*.list")) +
                    glob.glob(os.path.join(parts, "*.sources")))
    return [f for f in files if os.path.isfile(f)]


def one_line_entries(text, name):
    """Each deb or deb-src line as a list of (field, value)."""
    entries = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        match = re.match(r"^(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)(?:\s+(.*))?$", line)
        if not match:
            raise SourcesError(f"{name}:{number}: not an apt entry: {line}")
        _, options, uri, suite, components = match.groups()
        fields = [("URIs", uri), ("Suites", suite)]
        if components:
            fields.append(("Components", " ".join(components.split())))
        for option in (options or "").split():
            key, _, value = option.partition("=")
            suffix = ""
            if key[-1:] in SUFFIXES:
                key, suffix = key[:-1], SUFFIXES[key[-1]]
            if key not in ONE_LINE_OPTIONS or not value:
                raise SourcesError(f"{name}:{number}: unknown option {option}")
            fields.append((ONE_LINE_OPTIONS[key] + suffix, value.replace(",", " ")))
        entries.append(fields)
    return entries


def deb822_entries(text, name):
    """Each enabled stanza that names deb or deb-src, as a list of (field, value)."""
    entries = []
    for stanza in re.split(r"\n[ \t]*\n", text):
        fields = []
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and fields:
                # A continuation line, as in an inline key.
                fields[-1] = (fields[-1][0], fields[-1][1] + "\n" + line)
                continue
            if not line.strip():
                continue
            key, colon, value = line.partition(":")
            if not colon:
                raise SourcesError(f"{name}: not a field: {line}")
            fields.append((key.strip(), value.strip()))
        if not fields:
            continue
        keys = {key.lower(): value for key, value in fields}
        if keys.get("enabled", "yes").lower() == "no":
            continue
        if not set(keys.get("types", "").split()) & {"deb", "deb-src"}:
            continue
        entries.append([(k, v) for k, v in fields if k.lower() not in ("types", "enabled")])
    return entries


def deb_src_stanzas(files):
    stanzas = []
    for name in files:
        with open(name, encoding="utf-8") as f:
            text = f.read()
        read = deb822_entries if name.endswith(".sources") else one_line_entries
        for fields in read(text, name):
            stanza = "Types: deb-src\n" + "".join(f"{k}: {v}\n" for k, v in fields)
            if stanza not in stanzas:
                stanzas.append(stanza)
    return stanzas


def main(argv):
    files = argv[1:] or system_files()
    try:
        stanzas = deb_src_stanzas(files)
    except (OSError, SourcesError) as error:
        print(f"deb_src_sources: {error}", file=sys.stderr)
        return 1
    if not stanzas:
        print(f"deb_src_sources: no apt entries in {' '.join(files)}", file=sys.stderr)
        return 1
    sys.stdout.write("\n".join(stanzas))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
