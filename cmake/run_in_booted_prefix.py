#!/usr/bin/env python3
"""Runs a command that uses the Wine prefix in WINEPREFIX, but only once that
prefix is booted: its server up and the prefix's services running. Otherwise
the first Wine program boots it, and the services that boot starts keep that
program's output pipes, and so the test runner's, open for good: the run
hangs. Refusing, with the way out, is better.
    run_in_booted_prefix.py <command> [argument...]"""
import os
import sys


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
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
