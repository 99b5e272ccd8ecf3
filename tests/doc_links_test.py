#!/usr/bin/env python3
"""The documentation checker against small trees of Markdown: what it must
find, and what it must let pass."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_doc_links  # noqa: E402

# A linked document, with headings that make awkward anchors.
GUIDE = """# Guide

## Node.js: `bindings/node`

## When things go wrong

## When things go wrong

### Exit status (0xC0000135)
"""

# (case, a line of README.md, the fault it gives or None)
CASES = [
    ("a file", "[guide](docs/guide.md)", None),
    ("a folder", "[docs](docs/)", None),
    ("a missing file", "[gone](docs/gone.md)", "docs/gone.md: no such file"),
    ("an image", "![frame](docs/frame.png)", "docs/frame.png: no such file"),
    ("punctuation and code in a heading", "[n](docs/guide.md#nodejs-bindingsnode)", None),
    ("a repeated heading, second", "[w](docs/guide.md#when-things-go-wrong-1)", None),
    ("a repeated heading, third", "[w](docs/guide.md#when-things-go-wrong-2)",
     "docs/guide.md#when-things-go-wrong-2: no heading with that anchor"),
    ("digits and brackets", "[e](docs/guide.md#exit-status-0xc0000135)", None),
    ("a missing anchor", "[x](docs/guide.md#nowhere)", "docs/guide.md#nowhere: no heading with that anchor"),
    ("this file's own heading", "[t](#build-and-test-on-linux)", None),
    ("this file, missing", "[t](#nowhere)", "#nowhere: no heading with that anchor"),
    ("an anchor into code", "[c](docs/code.cpp#main)", "docs/code.cpp#main: an anchor into a file that is not Markdown"),
    ("out of the project", "[up](../elsewhere.md)", "../elsewhere.md: outside the project"),
    ("a title", '[guide](docs/guide.md "The guide")', None),
    ("a reference definition", "[guide]: docs/gone.md", "docs/gone.md: no such file"),
    ("escaped spaces", "[s](docs/with%20space.md)", None),
    ("external", "[site](https://example.org/missing) [mail](mailto:nobody@example.org)", None),
    ("inside a code span", "`[gone](docs/gone.md)`", None),
    ("two on a line, second broken", "[a](docs/guide.md) and [b](docs/gone.md)", "docs/gone.md: no such file"),
]


def tree(folder, readme, ci="exec ./scripts/test\n"):
    os.makedirs(os.path.join(folder, "docs"))
    os.makedirs(os.path.join(folder, ".ci"))
    files = {"README.md": readme, "docs/guide.md": GUIDE, "docs/code.cpp": "int main() {}\n",
             "docs/with space.md": "# Spaced\n", ".ci/run": ci}
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)


def readme_with(line, commands="scripts/run\nscripts/test\n"):
    return f"# Title\n\n{line}\n\n## Build and test on Linux\n\n```\n{commands}```\n"


def run(readme, ci="exec ./scripts/test\n"):
    with tempfile.TemporaryDirectory() as folder:
        tree(folder, readme, ci)
        root = os.path.abspath(folder)
        found = [fault for path in check_doc_links.documents(root) for fault in check_doc_links.faults(path, root)]
        return found + list(check_doc_links.command_faults(root))


class Links(unittest.TestCase):
    def test_each_link(self):
        for case, line, fault in CASES:
            with self.subTest(case):
                found = run(readme_with(line))
                expected = [] if fault is None else [f"README.md:3: {fault}"]
                self.assertEqual(found, expected)

    def test_links_in_a_code_block_are_not_links(self):
        self.assertEqual(run(readme_with("```\n[gone](docs/gone.md)\n```")), [])

    def test_an_unclosed_code_block_is_a_fault(self):
        found = run("# Title\n\n```\n[gone](docs/gone.md)\n")
        self.assertIn("README.md:3: a code block that is never closed", found)

    def test_the_packages_readmes_are_checked(self):
        with tempfile.TemporaryDirectory() as folder:
            tree(folder, readme_with("text"))
            os.makedirs(os.path.join(folder, "bindings", "node"))
            with open(os.path.join(folder, "bindings", "node", "README.md"), "w", encoding="utf-8") as out:
                out.write("[guide](../../docs/guide.md#nowhere)\n")
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                status = check_doc_links.main(["check", folder])
            self.assertEqual(status, 1)
            self.assertIn("bindings/node/README.md:1: ../../docs/guide.md#nowhere", printed.getvalue())


class CiCommand(unittest.TestCase):
    CASES = [
        ("shown", "scripts/run\nscripts/test\n", "exec ./scripts/test\n", []),
        ("not shown", "scripts/run\n", "exec ./scripts/test\n",
         ['README.md: "Build and test on Linux" does not show scripts/test, which .ci/run runs']),
        ("another command in CI", "scripts/run\nscripts/test\n", "exec ./scripts/other\n",
         ['README.md: "Build and test on Linux" does not show scripts/other, which .ci/run runs']),
        ("no exec in CI", "scripts/test\n", "./scripts/test\n", [".ci/run: no exec line"]),
    ]

    def test_the_readme_shows_what_ci_runs(self):
        for case, commands, ci, expected in self.CASES:
            with self.subTest(case):
                self.assertEqual(run(readme_with("text", commands), ci), expected)

    def test_the_section_must_exist(self):
        self.assertEqual(run("# Title\n\n```\nscripts/test\n```\n"),
                         ['README.md: no "Build and test on Linux" section'])


if __name__ == "__main__":
    unittest.main()
