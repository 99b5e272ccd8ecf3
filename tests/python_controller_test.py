#!/usr/bin/env python3
"""The Python controller in examples/, run by its own #! line (Debian's
/usr/bin/python3) as the Linux CI recipe (docs/linux-ci.md) has it: Debian's wine64,
the build's own prefix (booted, its server holding none of our pipes), no
DLL override, against the host beside the stand-in camera service. Each way a run can go, and what it reports.
    python_controller_test.py <wine> <folder of the host layouts> <folder for journals>"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import winehost
from winehost import journal_calls, windows_path

WINE, LAYOUTS, FOLDER = sys.argv[1:4]
CONTROLLER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                          "controller", "quillmere_controller.py")
NAME = "Quillmere Python Camera"
CLSID = "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"
CREATE = (f'MFCreateVirtualCamera type=0 lifetime=0 access=0 friendlyName="{NAME}" '
          f'sourceId="{CLSID}" categories=null categoryCount=0 virtualCamera=set -> ')
HOLDING = "camera ready (host process {}); enter a line or end input to stop\n"
WAIT = 60
# What the controller says when Wine ended wine64 after the host returned.
ENDED_BY_WINE = {status: f"the host ended after the hold with {status}\n"
                 for status in winehost.ENDED_BY_WINE}


class PythonController(unittest.TestCase):
    def run_controller(self, layout, stop, statuses=(), arguments=None):
        """The controller's exit status, its output with the host's id as N,
        and the calls the stand-in saw."""
        journal = tempfile.mktemp(suffix=".journal", dir=FOLDER)
        self.addCleanup(lambda: os.path.exists(journal) and os.remove(journal))
        self.addCleanup(shutil.rmtree, journal + ".cameras", ignore_errors=True)
        environment = {k: v for k, v in os.environ.items()
                       if not k.startswith(("STANDIN_", "WINEDLLOVERRIDES", "WINEDEBUG"))}
        environment.update(WINE=WINE, STANDIN_JOURNAL=windows_path(journal),
                           STANDIN_CAMERAS=windows_path(journal + ".cameras"))
        environment.update((f"STANDIN_STATUS_{call}", status) for call, status in statuses)
        host = os.path.join(LAYOUTS, layout, "Quillmere.exe")
        controller = subprocess.Popen(
            [CONTROLLER, *(arguments or [host, NAME, CLSID])], env=environment,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: controller.poll() is None and controller.kill())
        first = ""
        if stop:
            first = controller.stdout.readline()
            self.assertTrue(first.startswith("camera ready (host process "), first)
            host_id = int(first.split("process ")[1].split(")")[0])
            first = HOLDING.format("N")
            stop(controller, host_id)
            controller.wait(WAIT)
        if controller.stdin.closed:
            controller.stdin = None  # communicate would flush it
        output, errors = controller.communicate(timeout=WAIT)
        return controller.returncode, first + output, errors, [c for _, c in journal_calls(journal)]

    def test_each_run(self):
        def line(controller, _):
            controller.stdin.write("stop\n")
            controller.stdin.flush()

        def end_input(controller, _):
            controller.stdin.close()

        def kill_host(_, host_id):
            os.kill(host_id, 9)

        removed = "camera removed; host exited with 0\n"
        held = [CREATE + "0x00000000", "camera1.Start callback=null -> 0x00000000"]
        cases = [
            ("stops on a line", "camera", line, (), 0, HOLDING.format("N") + removed,
             held + ["camera1.Remove -> 0x00000000", "camera1.Release count=0"]),
            ("stops when its input ends", "camera", end_input, (), 0,
             HOLDING.format("N") + removed,
             held + ["camera1.Remove -> 0x00000000", "camera1.Release count=0"]),
            ("reports the host's error", "camera", None,
             [("MFCreateVirtualCamera", "0x80040154")], 1,
             "host reported ERROR 0x80040154: the media source's class is not registered\n",
             [CREATE + "0x80040154"]),
            ("reports a failed removal", "camera", line, [("Remove", "0x80070005")], 5,
             HOLDING.format("N") + "the host could not remove the camera; host exited with 1\n",
             held + ["camera1.Remove -> 0x80070005", "camera1.Release count=0"]),
            ("notices the host ending while holding", "camera", kill_host, (), 4,
             HOLDING.format("N") + "the host ended while holding the camera, with -9\n", held),
            ("tells a missing camera API from a failure", "nocamera", None, (), 3,
             "not supported here: no camera API (host ended with 53)\n", []),
        ]
        for name, layout, stop, statuses, status, output, calls in cases:
            with self.subTest(name):
                result = self.run_controller(layout, stop, statuses)
                # Wine may end wine64 once the host has returned; the
                # controller says so, as it must, and the journal tells how
                # the host ended its camera.
                ended = [wine_status for wine_status, line in ENDED_BY_WINE.items()
                         if result == (4, HOLDING.format("N") + line, "", calls)]
                if status in (0, 5) and ended and winehost.ended_by_wine(
                        ended[0], f"python_controller {name}: the host"):
                    continue
                self.assertEqual(result, (status, output, "", calls))

    def test_usage(self):
        status, output, errors, calls = self.run_controller("camera", None, arguments=["one"])
        self.assertEqual((status, output, calls), (2, "", []))
        self.assertEqual(errors,
                         "usage: quillmere_controller.py <Quillmere.exe> <friendly name> <clsid>\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
