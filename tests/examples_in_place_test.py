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
        # The stand-in's cameras in a folder of this test's own.
        env["STANDIN_CAMERAS"] = "Z:" + os.path.join(folder, "cameras").replace("/", "\\")
        run = subprocess.run(["sh", "-c", command], cwd=SOURCE, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, ready)
        self.assertRegex(run.stdout, r"\nsent \d+ frames, dropped \d+\n$")

    def test_node(self):
        self.run_example("examples/node/feed.mjs", r"^camera ready, slot \{[0-9A-F-]{36}\}\n")

    def test_python(self):
        self.run_example("examples/python/feed.py", r"^camera ready, slot \{[0-9A-F-]{36}\}, frames as ")


if __name__ == "__main__":
    unittest.main()
