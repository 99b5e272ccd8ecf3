#!/usr/bin/env python3
"""The doctor on the test-pattern source, registered under Wine as an
administrator would register it: every static check about the source itself
must say ok. The checks about the system (Windows build, camera API, frame
server) are printed, not judged: Wine has no camera API.
    testpattern_doctor_test.py <wine> <QuillmereDoctor.exe> <QuillmereTestPattern.dll> <clsid>"""
import json
import subprocess
import sys

SOURCE_CHECKS = ["source-id", "registration", "threading-model", "source-file",
                 "source-architecture", "source-exports", "source-dependencies", "source-access",
                 "source-download-mark"]
TIMEOUT = 120


def windows_path(path):
    """Where Wine shows a Unix path: under Z:."""
    return "Z:" + path.replace("/", "\\")


def main():
    wine, doctor, dll, clsid = sys.argv[1:5]

    def run(*arguments):
        return subprocess.run([wine, *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)

    registered = run("regsvr32", "/s", windows_path(dll))
    if registered.returncode != 0:
        sys.exit(f"regsvr32 failed with {registered.returncode}")
    try:
        result = run(doctor, clsid, "--json")
    finally:
        unregistered = run("regsvr32", "/s", "/u", windows_path(dll))
    print(f"doctor exit status {result.returncode}")
    output = result.stdout.decode("utf-8", "replace")
    try:
        report = json.loads(output)
    except json.JSONDecodeError as error:
        sys.exit(f"the doctor's output is not JSON ({error}):\n{output}")
    checks = {check["id"]: check for check in report["checks"]}
    failures = []
    for check in report["checks"]:
        judged = check["id"] in SOURCE_CHECKS
        print(f"{'  ' if judged else '(not judged) '}{check['id']}: {check['result']}"
              f" {check.get('detail', '')}")
    for name in SOURCE_CHECKS:
        if name not in checks:
            failures.append(f"no {name} check")
        elif checks[name]["result"] != "ok":
            failures.append(f"{name}: {checks[name]['result']}: {checks[name].get('detail', '')}")
    if unregistered.returncode != 0:
        failures.append(f"regsvr32 /u failed with {unregistered.returncode}")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
