#!/usr/bin/env python3
"""Checks the project's documentation: every relative link and #anchor in
README.md, docs/*.md and the packages' READMEs resolves, and the README's
"Build and test on Linux" names the command .ci/run runs.

    check_doc_links.py <source folder>

Prints one line per fault and exits 1 if there is any."""
import glob
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:.+?)\1")
# [text](target "title") and ![alt](target); the text may hold `code`.
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
EXTERNAL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif fence == match.group(1):
                fence = None
            continue
        if fence is None:
            yield number, line


def unclosed_fence(text):
    """The line of a code block that never ends, which would hide the rest."""
    fence, opened = None, None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if match and fence is None:
            fence, opened = match.group(1), number
        elif match and fence == match.group(1):
            fence = None
    return opened if fence else None


def slug(heading):
    """The anchor a heading gets, as the common Markdown renderers make it."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link: its text
    text = re.sub(r"<[^>]+>", "", text).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        name, count = base, 0
        while name in found:
            count += 1
            name = f"{base}-{count}"
        found.add(name)
    return found


def links(text):
    for number, line in prose_lines(text):
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)
            continue
        for match in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1)


def faults(path, root):
    """The links in one Markdown file that do not resolve, as messages."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    shown = os.path.relpath(path, root)
    opened = unclosed_fence(text)
    if opened:
        yield f"{shown}:{opened}: a code block that is never closed"
    for number, target in links(text):
        if not target or EXTERNAL.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        resolved = path  # #anchor alone: this file
        if file_part:
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(file_part)))
        where = f"{shown}:{number}: {target}"
        if os.path.relpath(resolved, root).startswith(os.pardir):
            yield f"{where}: outside the project"
            continue
        if not os.path.exists(resolved):
            yield f"{where}: no such file"
            continue
        if not anchor:
            continue
        if not resolved.endswith(".md") or os.path.isdir(resolved):
            yield f"{where}: an anchor into a file that is not Markdown"
            continue
        with open(resolved, encoding="utf-8") as linked:
            if anchor not in anchors(linked.read()):
                yield f"{where}: no heading with that anchor"


def section(text, title):
    """The lines under a level-2 heading, up to the next one."""
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return match.group(1) if match else None


def command_faults(root):
    """The README's test command must be the one CI runs."""
    with open(os.path.join(root, ".ci", "run"), encoding="utf-8") as run:
        ci = re.search(r"^exec\s+(?:\./)?(\S+)\s*$", run.read(), re.M)
    if not ci:
        yield ".ci/run: no exec line"
        return
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        body = section(readme.read(), "Build and test on Linux")
    if body is None:
        yield "README.md: no \"Build and test on Linux\" section"
        return
    blocks = re.findall(r"^```[^\n]*\n(.*?)^```", body, re.M | re.S)
    commands = [line.strip() for block in blocks for line in block.splitlines()]
    if ci.group(1) not in commands:
        yield f"README.md: \"Build and test on Linux\" does not show {ci.group(1)}, which .ci/run runs"


def documents(root):
    names = ["README.md"] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    names += sorted(glob.glob(os.path.join(root, "bindings", "*", "README.md")))
    return [os.path.join(root, name) for name in names]


def main(argv):
    if len(argv) != 2:
        print("usage: check_doc_links.py <source folder>", file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    found = [fault for path in documents(root) for fault in faults(path, root)]
    found += list(command_faults(root))
    for fault in found:
        print(fault)
    checked = len(documents(root))
    print(f"{checked} documents, {len(found)} faults")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
