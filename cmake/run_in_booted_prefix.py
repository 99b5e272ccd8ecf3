#!/usr/bin/env python3
"""Runs a command that uses the Wine prefix in WINEPREFIX, but only once that
prefix is booted: its server up and the prefix's services running. Otherwise
the first Wine program boots it, and the services that boot starts keep that
program's output pipes, and so the test runner's, open for good: the run
hangs. Refusing, with the way out, is better.

A test program's run of its cases (a --gtest_filter= argument) is also
judged by the report it writes: see run_cases.
    run_in_booted_prefix.py <command> [argument...]"""
import os
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def services_running(prefix):
    """True when a services.exe started for the prefix runs. Wine starts it
    while booting and ends it with the server, and no sooner."""
    prefix = os.path.realpath(prefix)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                program = file.read().split(b"\0")[0]
            if not program.lower().endswith(b"\\services.exe"):
                continue
            with open(f"/proc/{entry}/environ", "rb") as file:
                environment = file.read().split(b"\0")
        except OSError:  # ended meanwhile, or another user's
            continue
        for variable in environment:
            name, _, value = variable.partition(b"=")
            if name == b"WINEPREFIX" and os.path.realpath(os.fsdecode(value)) == prefix:
                return True
    return False


def note_wine_end(signal_name, what):
    """Notes one end by Wine taken as a pass, a line in the file that
    QUILLMERE_WINE_ENDS names: scripts/test sums them up as a run ends, so
    that a rise in them shows."""
    notes = os.environ.get("QUILLMERE_WINE_ENDS")
    if notes:
        with open(notes, "a", encoding="utf-8") as file:
            file.write(f"{signal_name} {what}\n")


def read_report(path):
    """The number of cases the report says ran, and whether none failed;
    None for a report missing or cut short."""
    try:
        cases = ElementTree.parse(path).getroot()
        return int(cases.get("tests", "0")), cases.get("failures") == "0" and cases.get("errors") == "0"
    except (OSError, ElementTree.ParseError, ValueError):
        return None


def run_cases(command):
    """Runs a test program's cases and returns its exit status, or 0 when
    wine64 died by SIGSEGV or SIGKILL after the program's report said that every case
    it ran passed. Wine 8 can crash in its own signal handling as a process
    ends: a core of one such end showed a thread inside glibc's thread exit,
    interrupted by a signal whose Wine handler faulted on a null pointer,
    while the main thread was in NtTerminateProcess. A fault in the program's
    own code never ends wine64 by a signal: Wine raises it as an exception,
    and when nothing catches it, Wine's debugger prints a backtrace and the
    program exits 0 without its report. So an exit of 0 counts only with a
    report of no case failed."""
    with tempfile.TemporaryDirectory(prefix="gtest-report-") as folder:
        report = os.path.join(folder, "report.xml")
        status = subprocess.call(
            [*command, "--gtest_output=xml:Z:" + report.replace("/", "\\")])
        read = read_report(report)
        if status == 0:
            if read is not None and read[1]:
                return 0
            sys.stderr.write(
                "run_in_booted_prefix.py: the program exited 0 " +
                ("without its report: it ended early, as a fault that Wine's debugger ends does\n"
                 if read is None else "but its report says a case failed\n"))
            return 1
        # wine64 is also seen SIGKILLed by the server as the process ends.
        ends = {-signal.SIGSEGV: "SIGSEGV", -signal.SIGKILL: "SIGKILL"}
        if status not in ends or read is None or read[0] == 0 or not read[1]:
            return status
        ran = read[0]
        sys.stderr.write(
            f"run_in_booted_prefix.py: wine64 died by {ends[status]} after the program reported\n"
            f"its {ran} case(s) passed: Wine's end of a process that had finished, taken as a pass.\n")
        note_wine_end(ends[status], " ".join(
            os.path.basename(a) if a.lower().endswith(".exe") else a
            for a in command[1:] if a.lower().endswith(".exe") or a.startswith("--gtest_filter=")))
        return 0


def end_by(number):
    """Ends this process by the signal; one Python handles is reset first,
    while SIGKILL, which no handler may take, is sent as it is."""
    if number != signal.SIGKILL:
        signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)


def main():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        sys.exit("run_in_booted_prefix.py: WINEPREFIX is not set")
    if not services_running(prefix):
        sys.stderr.write(
            f"The Wine prefix {prefix} is not booted: its server is down, or up without the\n"
            "prefix's services. The first test would boot it while holding the test runner's\n"
            "output, and the run would hang. Run the tests with scripts/test (scripts/test -R\n"
            "<regex> runs some of them), which boots the tests' prefixes first.\n")
        sys.exit(1)
    command = sys.argv[1:]
    if any(a.startswith("--gtest_filter=") for a in command) and not any(
            a.startswith("--gtest_output") for a in command):
        status = run_cases(command)
        if status < 0:  # a signal: end by it too, so that the runner sees the same
            end_by(-status)
        sys.exit(status)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
