#!/usr/bin/env python3
"""The host's input as a Linux process hands it to Wine: a Unix pipe, the
null device, a file, a Unix socket. Wine reports pipes and sockets as pipes,
so each must end the hold at its end, once, and never spin.
    unix_input_test.py <wine> <Quillmere.exe beside the stand-in camera service> <folder>"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from winehost import Host, camera_calls, ended_by_wine, journal_calls, without_wines_own_errors

WINE, HOST, FOLDER = sys.argv[1:4]
NAME = "Quillmere Unix Input Camera"
CLSID = "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"
CAMERA_CALLS = camera_calls(NAME, CLSID)
WAIT = 20


def half_closed(end):
    end.shutdown(socket.SHUT_WR)


def closed(end):
    end.close()


class UnixInput(unittest.TestCase):
    def run_host(self, stdin):
        journal = tempfile.mktemp(suffix=".journal", dir=FOLDER)
        self.addCleanup(lambda: os.path.exists(journal) and os.remove(journal))
        self.addCleanup(shutil.rmtree, journal + ".cameras", ignore_errors=True)
        host = Host(WINE, HOST, [NAME, CLSID], journal, stdin=stdin)
        self.addCleanup(host.kill)
        return host, journal

    def expect_clean_end(self, host, journal):
        status = host.wait(WAIT)
        if not ended_by_wine(status, f"unix_inputs {self.id()}: the host"):
            self.assertEqual(status, 0)
        self.assertEqual(host.output(), b"READY\r\n")
        self.assertEqual(without_wines_own_errors(host.errors(), "unix_inputs: the host"), b"")
        self.assertEqual([call for _, call in journal_calls(journal)], CAMERA_CALLS)

    def test_inputs_at_their_end_end_the_hold_at_once(self):
        with tempfile.TemporaryFile(dir=FOLDER) as data:
            data.write(bytes(range(256)) * 4)
            data.seek(0)
            for name, stdin in (("null device", subprocess.DEVNULL), ("file", data)):
                with self.subTest(name):
                    self.expect_clean_end(*self.run_host(stdin))

    def test_a_socket_keeps_the_camera_until_its_peer_ends_it(self):
        for name, end in (("half closed", half_closed), ("closed", closed)):
            with self.subTest(name):
                ours, theirs = socket.socketpair()
                host, journal = self.run_host(theirs)
                theirs.close()
                self.assertTrue(host.wait_for_line(WAIT), "no status line")
                ours.sendall(bytes(range(256)) * 1024)
                self.assertTrue(host.running(), "the camera must stay until the input ends")
                self.assertEqual([call for _, call in journal_calls(journal)], CAMERA_CALLS[:2])
                end(ours)
                self.expect_clean_end(host, journal)
                ours.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
