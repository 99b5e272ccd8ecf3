#!/usr/bin/env python3
"""The feed's examples run in place: the command each one's first comment
gives, run as written from the top of the repository, starts a camera and
ends by itself, with the package found beside the example.
    examples_in_place_test.py <source folder> <scratch folder>"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, SCRATCH = sys.argv[1:3]
del sys.argv[1:3]
MARK = "In place, from this repository on Linux after the build"


def command_in(example):
    """The line after the mark, without its comment leader."""
    with open(os.path.join(SOURCE, example), encoding="utf-8") as text:
        lines = text.read().splitlines()
    at = next(i for i, line in enumerate(lines) if MARK in line)
    following = next(line for line in lines[at + 1:] if line.lstrip("/ ").startswith("WINEPREFIX="))
    return following.lstrip("/ ").rstrip('"')


class InPlace(unittest.TestCase):
    def run_example(self, example, ready):
        command = command_in(example)
        self.assertIn(example, command)
        folder = tempfile.mkdtemp(prefix="example-", dir=SCRATCH)
        # As a user's shell would have it: nothing of the tests' own.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("STANDIN_", "QUILLMERE_", "PYTHONPATH", "NODE_PATH", "WINEDLLOVERRIDES"))}
        # The stand-in's cameras and journal in a folder of this test's own.
        env["STANDIN_CAMERAS"] = "Z:" + os.path.join(folder, "cameras").replace("/", "\\")
        journal = os.path.join(folder, "journal")
        env["STANDIN_JOURNAL"] = "Z:" + journal.replace("/", "\\")
        run = subprocess.run(["sh", "-c", command], cwd=SOURCE, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=180)
        self.assertRegex(run.stdout, ready)
        if run.returncode != 0 and self.ended_by_wine(run.stderr, journal, example):
            return
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, r"\nsent \d+ frames, dropped \d+\n$")

    @staticmethod
    def ended_by_wine(errors, journal, example):
        """wine64 may end by SIGKILL or SIGSEGV once the feed host has
        returned, Wine's doing (docs/linux-ci.md, item 8): the example's close
        then fails with that signal, and the stand-in's journal tells whether
        the host removed and released its camera. Noted as Wine's ends are."""
        seen = re.search(r"the host ended while holding the camera \(signal (9|11)\)"
                         r"|signal: '(SIGKILL|SIGSEGV)'", errors)
        if not seen:
            return False
        try:
            with open(journal, "rb") as file:
                calls = file.read().decode("latin-1")
        except FileNotFoundError:
            return False
        if "Remove -> 0x00000000" not in calls or "Release count=0" not in calls:
            return False
        name = {"9": "SIGKILL", "11": "SIGSEGV"}.get(seen.group(1), seen.group(2))
        notes = os.environ.get("QUILLMERE_WINE_ENDS")
        if notes:
            with open(notes, "a", encoding="utf-8") as file:
                file.write(f"{name} examples_in_place {example}: the feed host\n")
        return True

    def test_node(self):
        self.run_example("examples/node/feed.mjs", r"^camera ready, slot \{[0-9A-F-]{36}\}\n")

    def test_python(self):
        self.run_example("examples/python/feed.py", r"^camera ready, slot \{[0-9A-F-]{36}\}, frames as ")


if __name__ == "__main__":
    unittest.main()
