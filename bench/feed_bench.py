#!/usr/bin/env python3
"""Runs QuillmereFeedBench.exe and answers its CPU marks from Linux's /proc:
under Wine, GetProcessTimes on another process gives the caller's own
times, and Wine's server, which carries every pipe byte, is no Windows
process. "CPU begin <word>" starts a stretch for the feed host whose command
line holds that word; "CPU end" gets "<feed host> <the benchmark> <Wine's
server> <feed host's page faults> <the benchmark's page faults>", the first
three % of one core over the stretch (-1 for a feed host not found). Every other line is printed as it
comes. --program runs another benchmark of the feed that takes the same
marks, with its own arguments.

Wine keeps each section in a file of its server's folder; --write-back
<seconds> writes those files back that often while the benchmark runs, as
the kernel does on a disk whenever dirty memory runs high (on a tmpfs it
does nothing, as the kernel does not).
    feed_bench.py <wine> <folder holding QuillmereFeedBench.exe> [latency]
    feed_bench.py <wine> <folder> [--write-back <seconds>]
                  --program QuillmereSharedInputBench.exe [<bench's arguments>]"""
import os
import subprocess
import sys
import threading
import time

from proc_cpu import cpu_seconds, find, page_faults, wine_server


def write_back_sections(server, period, stop):
    """Writes the Wine server's section files back every period until stop
    is set."""
    while not stop.wait(period):
        for fd in os.listdir(f"/proc/{server}/fd"):
            path = f"/proc/{server}/fd/{fd}"
            try:
                if "tmpmap" not in os.readlink(path):
                    continue
                opened = os.open(path, os.O_RDONLY)
            except OSError:  # closed meanwhile
                continue
            try:
                os.fdatasync(opened)
            finally:
                os.close(opened)


def main():
    wine, folder, *rest = sys.argv[1:]
    write_back = None
    if rest[:1] == ["--write-back"]:
        write_back, rest = float(rest[1]), rest[2:]
    program = "QuillmereFeedBench.exe"
    if rest[:1] == ["--program"]:
        program, rest = rest[1], rest[2:]
    prefix, server = wine_server()
    print(f"(load average at the start {os.getloadavg()[0]:.1f} over the last minute, "
          f"on {os.cpu_count()} CPUs; Wine's sections in {os.readlink(f'/proc/{server}/cwd')}"
          + (f", written back every {write_back:g} s" if write_back else "") + ")")
    stop = threading.Event()
    if write_back:
        threading.Thread(target=write_back_sections, args=(server, write_back, stop),
                         daemon=True).start()
    bench = subprocess.Popen([wine, os.path.join(folder, program), "--cpu", *rest],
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
                    pids, {name: page_faults(pids[name]) for name in ("host", "here") if pids[name]})
            answer = "go"
        elif words == ["CPU", "end"] and span:
            began, before, pids, faults = span
            elapsed = time.monotonic() - began
            shares = {name: 100 * (cpu_seconds(pids[name]) - seconds) / elapsed
                      for name, seconds in before.items()}
            answer = " ".join(f"{shares.get(name, -1):.2f}" for name in ("host", "here", "server"))
            answer += "".join(f" {page_faults(pids[name]) - faults[name] if name in faults else -1}"
                              for name in ("host", "here"))
            span = None
        else:
            print(line, flush=True)
            continue
        bench.stdin.write(answer.encode() + b"\n")
        bench.stdin.flush()
    status = bench.wait()
    stop.set()
    print(f"(load average at the end {os.getloadavg()[0]:.1f})")
    return status


if __name__ == "__main__":
    sys.exit(main())
