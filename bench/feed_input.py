#!/usr/bin/env python3
"""The feed host's input from a Unix pipe, as Linux controllers give it.

Starts QuillmereFeed.exe under Wine with a Unix pipe as its standard input,
writes 1080p BGRA frames to it as fast as it takes them, then at 30 a
second, and prints the rate and the feed host's CPU from /proc.
    feed_input.py <wine> <folder holding QuillmereFeed.exe and the stand-in
                  mfsensorgroup.dll>"""
import os
import subprocess
import sys
import time

from proc_cpu import cpu_seconds

WIDTH, HEIGHT = 1920, 1080


def main():
    wine, folder = sys.argv[1], sys.argv[2]
    feed = subprocess.Popen([wine, os.path.join(folder, "QuillmereFeed.exe"), "Bench", "bgra",
                             f"{WIDTH}x{HEIGHT}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ready = feed.stdout.readline()
    if not ready.startswith(b"READY "):
        print(f"feed host did not start: {ready!r}")
        return 1
    frame = bytes([90]) * (WIDTH * HEIGHT * 4)
    start, frames = time.monotonic(), 0
    while time.monotonic() - start < 3:
        feed.stdin.write(frame)
        frames += 1
    feed.stdin.flush()
    elapsed = time.monotonic() - start
    print(f"Unix pipe: input taken by the feed host, 1080p BGRA: {frames / elapsed:.0f} frames/s, "
          f"{frames * len(frame) / elapsed / 1e6:.0f} MB/s (500 MB/s is 1080p60)")
    cpu, start = cpu_seconds(feed.pid), time.monotonic()
    for k in range(150):
        while time.monotonic() < start + k / 30:
            time.sleep(0.001)
        feed.stdin.write(frame)
        feed.stdin.flush()
    elapsed = time.monotonic() - start
    print(f"Unix pipe: CPU of the feed host reading 1080p30 with no consumer: "
          f"{100 * (cpu_seconds(feed.pid) - cpu) / elapsed:.1f} % of a core")
    feed.stdin.close()
    return 0 if feed.wait(timeout=60) == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
