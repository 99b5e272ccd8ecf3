#!/usr/bin/env python3
"""A gibibyte on the host's input, through a Unix pipe under Wine: every byte
value, line ends, NUL and Ctrl-Z among them, in pieces that straddle the
host's 64-byte reads. The camera must stay until the writer closes, then go
cleanly.
    flood_test.py <wine> <Quillmere.exe beside the stand-in camera service> <folder>"""
import os
import shutil
import sys
import tempfile
import time
import unittest

from winehost import Host, camera_calls, ended_by_wine, journal_calls, without_wines_own_errors

WINE, HOST, FOLDER = sys.argv[1:4]
NAME = "Quillmere Flood Camera"
CLSID = "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"
CAMERA_CALLS = camera_calls(NAME, CLSID)
PIECES = (1, 63, 64, 65, 127, 4096, 65537)
WAIT = 20
# The whole gibibyte, from the first write to the host's exit. Measured on a
# 15-core machine shared with other builds, the whole test took 14.0 to
# 14.6 s with the host's 64-byte reads and 661 s with reads of 1 byte (45
# times as slow). 120 s leaves the
# 64-byte loop eight times its time, for a loaded machine, and is still a
# fifth of the byte-at-a-time loop's, which a machine three times as fast
# would not bring within it.
FLOOD_BOUND = 120


class Flood(unittest.TestCase):
    def test_gibibyte_keeps_the_camera_until_the_writer_closes(self):
        journal = tempfile.mktemp(suffix=".journal", dir=FOLDER)
        self.addCleanup(lambda: os.path.exists(journal) and os.remove(journal))
        self.addCleanup(shutil.rmtree, journal + ".cameras", ignore_errors=True)
        host = Host(WINE, HOST, [NAME, CLSID], journal)
        self.addCleanup(host.kill)
        self.assertTrue(host.wait_for_line(WAIT), "no status line")
        self.assertEqual(host.output(), b"READY\r\n")

        pattern = bytes(range(256)) + b"\r\n\x1a\r\n\x00"
        data = pattern * (PIECES[-1] // len(pattern) + 2)
        total, written, piece = 1 << 30, 0, 0
        deadline = time.monotonic() + FLOOD_BOUND
        while written < total:
            size = min(PIECES[piece % len(PIECES)], total - written)
            phase = written % len(pattern)
            host.write(data[phase:phase + size])
            written += size
            piece += 1
            if piece % 1024 == 0 and time.monotonic() > deadline:
                self.fail(f"the host read only {written >> 20} MiB of {total >> 20} in {FLOOD_BOUND} s")
        host.process.stdin.flush()
        self.assertTrue(host.running(), "the camera must stay until the input ends")
        self.assertEqual([call for _, call in journal_calls(journal)], CAMERA_CALLS[:2])

        host.close_input()
        status = host.wait(WAIT)
        if not ended_by_wine(status, "flood_through_a_unix_pipe: the host"):
            self.assertEqual(status, 0)
        self.assertLess(time.monotonic(), deadline, f"the flood took more than {FLOOD_BOUND} s")
        self.assertEqual(host.output(), b"READY\r\n")
        self.assertEqual(without_wines_own_errors(host.errors(), "flood_through_a_unix_pipe: the host"), b"")
        calls = journal_calls(journal)
        self.assertEqual([call for _, call in calls], CAMERA_CALLS)
        self.assertEqual(len({thread for thread, _ in calls}), 1, "calls on more than one thread")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
