#!/usr/bin/env python3
"""Quillmere beside its floor, under Wine with the stand-in camera service.

Runs the host and the floor alternately, the order swapped each pair, and
prints each figure's median for both and the median of the pair-by-pair
host/floor ratios.
    bench.py <wine> <folder with Quillmere.exe, QuillmereFloor.exe and the
             stand-in mfsensorgroup.dll> [--pairs N]"""
import argparse
import os
import platform
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from winehost import Host  # noqa: E402

NAME = "Quillmere Bench Camera"
CLSID = "{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"
WAIT = 30
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User and system time of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def start(wine, executable):
    host = Host(wine, executable, [NAME, CLSID])
    if not host.wait_for_line(WAIT) or host.output() != b"READY\r\n":
        host.kill()
        raise RuntimeError(f"{executable}: no READY line: {host.output()!r}")
    return host, time.perf_counter() - host.started


def finish(host):
    closed = time.perf_counter()
    host.close_input()
    status = host.wait(WAIT)
    if status != 0:
        raise RuntimeError(f"exit status {status}")
    return time.perf_counter() - closed


def lifecycle(wine, executable):
    host, to_line = start(wine, executable)
    peak = peak_resident_kib(host.process.pid)
    return {"start to status line (ms)": to_line * 1e3,
            "input closed to exit (ms)": finish(host) * 1e3,
            "peak resident set (KiB)": peak}


def hold(wine, executable):
    host, _ = start(wine, executable)
    before = cpu_ticks(host.process.pid)
    time.sleep(5)
    ticks = cpu_ticks(host.process.pid) - before
    finish(host)
    return {"CPU over a 5 s hold (ticks)": ticks}


def flood(wine, executable):
    host, _ = start(wine, executable)
    chunk = bytes(range(256)) * 256
    began = time.perf_counter()
    for _ in range((64 << 20) // len(chunk)):
        host.write(chunk)
    drained = time.perf_counter() - began
    finish(host)
    return {"drain a 64 MiB flood (ms)": drained * 1e3}


def alternate(measure, wine, programs, pairs):
    """Each figure's samples for both programs, pair by pair."""
    samples = {}
    for pair in range(pairs):
        order = programs if pair % 2 == 0 else programs[::-1]
        results = {name: measure(wine, path) for name, path in order}
        for figure in results[programs[0][0]]:
            for name, _ in programs:
                samples.setdefault(figure, {}).setdefault(name, []).append(results[name][figure])
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("wine")
    parser.add_argument("folder")
    parser.add_argument("--pairs", type=int, default=21, help="pairs for start and exit timings")
    parser.add_argument("--hold-pairs", type=int, default=3, help="pairs for the 5 s hold")
    # Wine's pipes make the flood the noisiest figure; it gets the most pairs
    # it can afford.
    parser.add_argument("--flood-pairs", type=int, default=15, help="pairs for the flood")
    options = parser.parse_args()
    programs = [("host", os.path.join(options.folder, "Quillmere.exe")),
                ("floor", os.path.join(options.folder, "QuillmereFloor.exe"))]

    figures = {}
    figures.update(alternate(lifecycle, options.wine, programs, options.pairs))
    figures.update(alternate(hold, options.wine, programs, options.hold_pairs))
    figures.update(alternate(flood, options.wine, programs, options.flood_pairs))
    figures["executable size (bytes)"] = {name: [os.path.getsize(path)] for name, path in programs}

    print(f"Quillmere benchmark, {time.strftime('%Y-%m-%d')}, {platform.node()}, "
          f"{platform.processor() or platform.machine()}, {os.cpu_count()} CPUs")
    print(f"pairs: {options.pairs} for start and exit, {options.hold_pairs} for the hold, "
          f"{options.flood_pairs} for the flood; clock ticks are 1/{TICKS_PER_SECOND} s\n")
    print(f"| {'figure':<28} | {'host':>10} | {'floor':>10} | {'host/floor':>10} |")
    print(f"|{'-' * 30}|{'-' * 11}:|{'-' * 11}:|{'-' * 11}:|")
    for figure, runs in figures.items():
        host, floor = runs["host"], runs["floor"]
        ratios = [h / f for h, f in zip(host, floor) if f]
        ratio = f"{statistics.median(ratios):.3f}" if ratios else "n/a"
        print(f"| {figure:<28} | {statistics.median(host):>10.1f} | "
              f"{statistics.median(floor):>10.1f} | {ratio:>10} |")


if __name__ == "__main__":
    main()
