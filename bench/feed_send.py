#!/usr/bin/env python3
"""send() from the Node and the Python package: 1080p BGRA frames, the feed
at 30 and at 60 fps and paced by the package at it, as frames taken a second and the CPU of the app's process
as a share of one core.
    feed_send.py [--wine <wine64> --feed <QuillmereFeed.exe beside the stand-in camera service>]
                 [--seconds N]
Without a feed host, each package sends to its tests' stand-in feed host."""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def python_run(options):
    """One run of the Python package, in this process."""
    sys.path.insert(0, os.path.join(ROOT, "bindings", "python", "src"))
    from quillmere import FeedCamera

    with FeedCamera("Quillmere Send Bench", 1920, 1080, host_path=options["hostPath"],
                    launcher=options["launcher"], ready_timeout=60.0, fps=options["fps"]) as camera:
        frame = bytearray(b"\x80" * camera.frame_size)
        total = round(options["fps"] * options["seconds"])
        cpu = time.process_time()
        began = time.monotonic()
        for _ in range(total):
            camera.send(frame)
            camera.sleep_until_next_frame()
        result = {"taken": camera.frames_sent, "dropped": camera.frames_dropped,
                  "seconds": time.monotonic() - began, "cpu": time.process_time() - cpu}
    print(json.dumps(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine")
    parser.add_argument("--feed")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--run", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.run:
        python_run(json.loads(options.run))
        return

    tests = {"node": os.path.join(ROOT, "bindings", "node", "test", "fixtures", "fake_feed.js"),
             "python": os.path.join(ROOT, "bindings", "python", "tests", "fake_feed.py")}
    if options.feed:
        print(f"send() from each package to QuillmereFeed.exe under Wine, no consumer attached ({options.feed})")
    else:
        print("send() from each package to its tests' stand-in feed host (no QuillmereFeed.exe in this "
              "build): the app's side only")
    print(f"| {'package':<7} | {'fps':>4} | {'frames taken/s':>14} | {'dropped':>7} | {'app CPU, % of a core':>20} |")
    print(f"|{'-' * 9}|{'-' * 5}:|{'-' * 15}:|{'-' * 8}:|{'-' * 21}:|")
    status = 0
    for package in ("node", "python"):
        for fps in (30, 60):
            if options.feed:
                host, launcher = options.feed, [options.wine]
            else:
                runner = "node" if package == "node" else sys.executable
                host, launcher = tests[package], [runner, tests[package]]
            run = json.dumps({"fps": fps, "seconds": options.seconds, "hostPath": host, "launcher": launcher})
            argv = (["node", os.path.join(HERE, "feed_send.mjs"), run] if package == "node"
                    else [sys.executable, os.path.abspath(__file__), "--run", run])
            finished = subprocess.run(argv, capture_output=True, text=True, timeout=options.seconds + 120)
            if finished.returncode != 0:
                print(f"| {package:<7} | {fps:>4} | failed: {finished.stderr.strip()[-200:]}")
                status = 1
                continue
            result = json.loads(finished.stdout.strip().splitlines()[-1])
            print(f"| {package:<7} | {fps:>4} | {result['taken'] / result['seconds']:>14.1f} | "
                  f"{result['dropped']:>7} | {100 * result['cpu'] / result['seconds']:>20.1f} |")
    sys.exit(status)


if __name__ == "__main__":
    main()
