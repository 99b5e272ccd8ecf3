#!/usr/bin/env python3
"""The machine's apt entries, in both of apt's formats, as the deb-src
entries that fetch_libyuv.sh hands to apt.
    deb_src_sources_test.py <the scripts folder>"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, sys.argv.pop(1))
import deb_src_sources  # noqa: E402

DEBIAN = "http://deb.debian.org/debian"


def stanza(*fields):
    return "Types: deb-src\n" + "".join(f"{k}: {v}\n" for k, v in fields)


class Conversion(unittest.TestCase):
    def convert(self, files):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, text in files:
                paths.append(os.path.join(folder, name))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            return deb_src_sources.deb_src_stanzas(paths)

    def test_one_line_entries(self):
        cases = [
            ("plain", f"deb {DEBIAN} bookworm main contrib\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main contrib"))]),
            ("options", f"deb [arch=amd64,i386 signed-by=/k.gpg] {DEBIAN} bookworm main\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main"),
                     ("Architectures", "amd64 i386"), ("Signed-By", "/k.gpg"))]),
            ("added and removed", f"deb [arch+=i386 lang-=de] {DEBIAN} bookworm main\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main"),
                     ("Architectures-Add", "i386"), ("Languages-Remove", "de"))]),
            ("comments and blanks", f"# deb {DEBIAN} sid main\n\n"
             f"deb {DEBIAN} bookworm main # the release\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main"))]),
            ("deb and deb-src of one archive, once", f"deb {DEBIAN} bookworm main\n"
             f"deb-src {DEBIAN} bookworm main\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main"))]),
            ("flat archive", "deb http://example.invalid/repo ./\n",
             [stanza(("URIs", "http://example.invalid/repo"), ("Suites", "./"))]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.convert([("sources.list", text)]), expected)

    def test_deb822_entries(self):
        key = "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n"
        cases = [
            ("comment inside a stanza", f"Types: deb\n# a snapshot\nURIs: {DEBIAN}\n"
             "Suites: bookworm bookworm-updates\nComponents: main\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm bookworm-updates"),
                     ("Components", "main"))]),
            ("both types, once", f"Types: deb deb-src\nURIs: {DEBIAN}\nSuites: bookworm\n"
             "Components: main\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main"))]),
            ("disabled stanza left out", f"Types: deb\nURIs: {DEBIAN}\nSuites: sid\n"
             f"Components: main\nEnabled: no\n\nTypes: deb\nURIs: {DEBIAN}\n"
             "Suites: bookworm\nComponents: main\n",
             [stanza(("URIs", DEBIAN), ("Suites", "bookworm"), ("Components", "main"))]),
            ("inline key kept whole", f"Types: deb\nURIs: {DEBIAN}\nSuites: bookworm\n"
             f"Components: main\n{key}",
             ["Types: deb-src\n" f"URIs: {DEBIAN}\nSuites: bookworm\nComponents: main\n"
              "Signed-By: \n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.convert([("debian.sources", text)]), expected)

    def test_both_formats_together_in_order(self):
        stanzas = self.convert([
            ("sources.list", f"deb {DEBIAN} bookworm main\n"),
            ("debian.sources", "Types: deb\nURIs: http://deb.debian.org/debian-security\n"
             "Suites: bookworm-security\nComponents: main\n")])
        self.assertEqual([s.splitlines()[1] for s in stanzas],
                         [f"URIs: {DEBIAN}", "URIs: http://deb.debian.org/debian-security"])

    def test_what_apt_would_not_read_is_an_error(self):
        cases = [
            ("unknown option", f"deb [colour=red] {DEBIAN} bookworm main\n", "colour=red"),
            ("option without a value", f"deb [arch=] {DEBIAN} bookworm main\n", "arch="),
            ("not an entry", "rpm http://example.invalid/ fedora\n", "not an apt entry"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(deb_src_sources.SourcesError, message):
                    self.convert([("sources.list", text)])

    def test_no_entry_at_all_fails_with_a_message(self):
        with tempfile.TemporaryDirectory() as folder:
            empty = os.path.join(folder, "sources.list")
            with open(empty, "w", encoding="utf-8") as f:
                f.write("# nothing\n")
            errors = io.StringIO()
            with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(deb_src_sources.main(["deb_src_sources.py", empty]), 1)
            self.assertIn("no apt entries", errors.getvalue())


if __name__ == "__main__":
    unittest.main()
