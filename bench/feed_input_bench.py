#!/usr/bin/env python3
"""The feed's two inputs, the pipe and the shared section, at 1080p30 and
1080p60 BGRA, each with a consumer taking NV12 1080p, and beside them the
conversion alone. The app (QuillmereFeedInputBench.exe send, over the C++
client), the feed host it starts, the consumer, and Wine's server are each
a Linux process, and each one's CPU is read from /proc: under Wine,
GetProcessTimes on another process gives the caller's own times.
    feed_input_bench.py <wine> <folder holding QuillmereFeedInputBench.exe,
                        QuillmereFeedSource.dll and feedhost/> [--seconds N]"""
import argparse
import os
import subprocess
import sys
import time

from proc_cpu import cpu_seconds, find, wine_server


class Role:
    """One role of the bench program, its lines read as they come."""

    def __init__(self, wine, folder, *arguments):
        self.process = subprocess.Popen([wine, os.path.join(folder, "QuillmereFeedInputBench.exe"),
                                         *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def expect(self, prefix, unless=None):
        """The next line that starts with prefix; an error if a line that
        is `unless` comes first."""
        while True:
            line = self.process.stdout.readline().decode().strip()
            if not line:
                raise RuntimeError(f"no {prefix} line")
            if line.startswith(prefix):
                return line
            if line == unless:
                raise RuntimeError(f"{unless} before {prefix}")

    def say(self, line=b"go\n"):
        self.process.stdin.write(line)
        self.process.stdin.flush()

    def end(self):
        self.process.stdin.close()
        return self.process.wait(timeout=120)


def measure(wine, folder, prefix, processes, seconds, run):
    """CPU of each named pid over run(), as a share of one core."""
    before = {name: cpu_seconds(pid) for name, pid in processes.items()}
    began = time.monotonic()
    result = run()
    elapsed = time.monotonic() - began
    shares = {name: 100 * (cpu_seconds(pid) - before[name]) / elapsed for name, pid in processes.items()}
    return shares, result


def one_input(wine, folder, prefix, server, kind, fps, seconds):
    app = Role(wine, folder, "send", kind, str(fps), str(seconds))
    slot = app.expect("READY ").split()[1]
    host = find(prefix, lambda command: b"QuillmereFeed.exe" in command and b"1920x1080" in command)
    if len(host) != 1:
        raise RuntimeError(f"expected one feed host of this prefix, found {host}")
    consumer = Role(wine, folder, "consume", slot)
    consumer.expect("STARTED")
    app.expect("STREAMING")
    time.sleep(1)  # the stream settles
    processes = {"host": host[0], "server": server, "app": app.process.pid,
                 "consumer": consumer.process.pid}

    def run():
        app.say()
        return app.expect("SENT ", unless="IDLE")

    shares, sent = measure(wine, folder, prefix, processes, seconds, run)
    _, frames, dropped, took, p50, p99 = sent.split()
    consumer.end()
    closed = app.expect("CLOSED ")
    app.end()
    return shares, int(frames), int(dropped), float(took), float(p50), float(p99), closed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("wine")
    parser.add_argument("folder")
    parser.add_argument("--seconds", type=float, default=10.0)
    options = parser.parse_args()
    prefix, server = wine_server()
    print(f"The feed's inputs, 1080p BGRA in, a consumer taking NV12 1080p, {options.seconds:.0f} s "
          f"each; CPU from /proc, % of one core (load average {os.getloadavg()[0]:.1f})")
    print("| input | fps | feed host | Wine's server | app | consumer | frames sent/s | dropped | "
          "app's Send p50 / p99 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    status = 0
    for fps in (30, 60):
        for kind in ("pipe", "shared"):
            try:
                shares, frames, dropped, took, p50, p99, closed = one_input(
                    options.wine, options.folder, prefix, server, kind, fps, options.seconds)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                print(f"| {kind} | {fps} | failed: {error} |")
                status = 1
                continue
            print(f"| {kind} | {fps} | {shares['host']:.1f} | {shares['server']:.1f} | "
                  f"{shares['app']:.1f} | {shares['consumer']:.1f} | {frames / took:.1f} | {dropped} | "
                  f"{p50:.2f} / {p99:.2f} ms |")
            if closed != "CLOSED 0":
                print(f"  the app's feed host ended badly: {closed}")
                status = 1
        convert = Role(options.wine, options.folder, "convert", str(fps), str(options.seconds))
        convert.expect("READY")
        shares, converted = measure(options.wine, options.folder, prefix,
                                    {"convert": convert.process.pid, "server": server}, options.seconds,
                                    lambda: (convert.say(), convert.expect("CONVERTED "))[1])
        convert.end()
        print(f"| the conversion alone | {fps} | {shares['convert']:.1f} | {shares['server']:.1f} | | | "
              f"{int(converted.split()[1]) / options.seconds:.1f} | | |")
    print(f"(load average at the end {os.getloadavg()[0]:.1f})")
    return status


if __name__ == "__main__":
    sys.exit(main())
