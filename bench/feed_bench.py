#!/usr/bin/env python3
"""Runs QuillmereFeedBench.exe and answers its CPU marks from Linux's /proc:
under Wine, GetProcessTimes on another process gives the caller's own
times, and Wine's server, which carries every pipe byte, is no Windows
process. "CPU begin <word>" starts a stretch for the feed host whose command
line holds that word; "CPU end" gets "<feed host> <the benchmark> <Wine's
server>", each % of one core over the stretch (-1 for a feed host not
found). Every other line is printed as it comes.
    feed_bench.py <wine> <folder holding QuillmereFeedBench.exe> [latency]"""
import os
import subprocess
import sys
import time

from proc_cpu import cpu_seconds, find, wine_server


def main():
    wine, folder, *rest = sys.argv[1:]
    prefix, server = wine_server()
    print(f"(load average at the start {os.getloadavg()[0]:.1f} over the last minute, "
          f"on {os.cpu_count()} CPUs)")
    bench = subprocess.Popen([wine, os.path.join(folder, "QuillmereFeedBench.exe"), "--cpu", *rest],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    span = None
    for raw in bench.stdout:
        line = raw.decode(errors="replace").rstrip("\r\n")
        words = line.split()
        if words[:2] == ["CPU", "begin"]:
            hosts = find(prefix, lambda command: words[2].encode() in command.split(b" "))
            host = hosts[0] if len(hosts) == 1 else None
            pids = {"host": host, "here": bench.pid, "server": server}
            span = (time.monotonic(), {name: cpu_seconds(pid) for name, pid in pids.items() if pid},
                    pids)
            answer = "go"
        elif words == ["CPU", "end"] and span:
            began, before, pids = span
            elapsed = time.monotonic() - began
            shares = {name: 100 * (cpu_seconds(pids[name]) - seconds) / elapsed
                      for name, seconds in before.items()}
            answer = " ".join(f"{shares.get(name, -1):.2f}" for name in ("host", "here", "server"))
            span = None
        else:
            print(line, flush=True)
            continue
        bench.stdin.write(answer.encode() + b"\n")
        bench.stdin.flush()
    status = bench.wait()
    print(f"(load average at the end {os.getloadavg()[0]:.1f})")
    return status


if __name__ == "__main__":
    sys.exit(main())
