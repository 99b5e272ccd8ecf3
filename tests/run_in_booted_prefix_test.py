#!/usr/bin/env python3
"""How a test program's run of its cases is judged when wine64 ends it:
only a SIGSEGV or SIGKILL after a report of every case passed counts as a
pass, and an exit of 0 only with such a report.
    run_in_booted_prefix_test.py <the cmake folder>"""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing left in the source tree
CMAKE_FOLDER = sys.argv.pop(1)
sys.path.insert(0, CMAKE_FOLDER)
import run_in_booted_prefix  # noqa: E402

# Stands in for wine64 running a test program: writes the report it is told
# to, at the path it is given as Wine would see it, then ends as told.
PROGRAM = r'''
import os, resource, signal, sys
report, end = sys.argv[1], sys.argv[2]
path = sys.argv[-1].split("=", 1)[1].removeprefix("xml:Z:").replace("\\", "/")
if report:
    with open(path, "w") as file:
        file.write(report)
if end == "segv":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # an end, not a crash to keep
    os.kill(os.getpid(), signal.SIGSEGV)
if end == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(end))
'''


def report(tests, failures, errors):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="{tests}" '
            f'failures="{failures}" disabled="0" errors="{errors}" name="AllTests"></testsuites>\n')


class RunCases(unittest.TestCase):
    def test_endings(self):
        cases = [
            ("a SIGSEGV after every case passed", report(1, 0, 0), "segv", 0),
            ("a SIGSEGV after a case failed", report(1, 1, 0), "segv", -signal.SIGSEGV),
            ("a SIGSEGV after an error", report(1, 0, 1), "segv", -signal.SIGSEGV),
            ("a SIGSEGV after no case ran", report(0, 0, 0), "segv", -signal.SIGSEGV),
            ("a SIGSEGV before any report", "", "segv", -signal.SIGSEGV),
            ("a SIGSEGV with a report cut short", report(1, 0, 0)[:60], "segv", -signal.SIGSEGV),
            ("a SIGKILL after every case passed", report(1, 0, 0), "kill", 0),
            ("a SIGKILL after a case failed", report(1, 1, 0), "kill", -signal.SIGKILL),
            ("a SIGKILL before any report", "", "kill", -signal.SIGKILL),
            ("a failing exit after every case passed", report(1, 0, 0), "1", 1),
            ("a clean exit", report(1, 0, 0), "0", 0),
            # Wine's debugger ends a program whose fault nothing caught with 0.
            ("a clean exit without a report", "", "0", 1),
            ("a clean exit with a report cut short", report(1, 0, 0)[:60], "0", 1),
            ("a clean exit after a case failed", report(1, 1, 0), "0", 1),
        ]
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "program.exe")  # a Python script all the same
            with open(program, "w") as file:
                file.write(PROGRAM)
            # Its own notes, not the run's: only the end taken as a pass is noted.
            notes = os.path.join(folder, "wine-ends")
            os.environ["QUILLMERE_WINE_ENDS"] = notes
            for name, written, end, status in cases:
                with self.subTest(name):
                    command = [sys.executable, program, written, end, "--gtest_filter=Case.One"]
                    self.assertEqual(run_in_booted_prefix.run_cases(command), status)
                    signals = {"segv": "SIGSEGV", "kill": "SIGKILL"}
                    noted = ([f"{signals[end]} program.exe --gtest_filter=Case.One\n"]
                             if end in signals and status == 0 else [])
                    with open(notes, "a+", encoding="utf-8") as file:
                        file.seek(0)
                        lines = file.readlines()
                        file.truncate(0)
                    self.assertEqual(lines, noted)


class EndBy(unittest.TestCase):
    # A test program killed (by the kernel, out of memory, for one) must end
    # the runner by the same signal, not by a traceback.
    def test_signals(self):
        for number in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(number).name):
                child = subprocess.run(
                    [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                     "import run_in_booted_prefix; run_in_booted_prefix.end_by(int(sys.argv[2]))",
                     CMAKE_FOLDER, str(int(number))],
                    capture_output=True, text=True, env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
                self.assertEqual(child.returncode, -number, child.stderr)
                self.assertEqual(child.stderr, "")


if __name__ == "__main__":
    unittest.main()
