#!/usr/bin/env python3
"""Runs clang-tidy on each of the named files, one process a file and as
many at once as this process may use cores, through LLVM's run-clang-tidy.
That tool picks the files it checks out of the compile commands and passes
over a name that matches none, so every file named here must have a compile
command: one that lost its own would otherwise go unchecked.
    run_tidy.py <run-clang-tidy> <clang-tidy> <build dir> [its -extra-arg=...] -- <file>..."""
import json
import os
import re
import subprocess
import sys


def main():
    runner, tidy, build_dir, *rest = sys.argv[1:]
    split = rest.index("--")
    extra, files = rest[:split], [os.path.realpath(f) for f in rest[split + 1:]]
    if not files:
        sys.exit("run_tidy.py: no files to check")
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as database:
        compiled = {os.path.realpath(os.path.join(entry["directory"], entry["file"]))
                    for entry in json.load(database)}
    uncompiled = [f for f in files if f not in compiled]
    if uncompiled:
        sys.exit("run_tidy.py: no compile command for " + ", ".join(uncompiled))
    jobs = len(os.sched_getaffinity(0))
    command = [runner, "-clang-tidy-binary", tidy, "-p", build_dir, "-quiet", "-j", str(jobs),
               *extra, *("^" + re.escape(f) + "$" for f in files)]
    sys.exit(subprocess.call(command))


if __name__ == "__main__":
    main()
