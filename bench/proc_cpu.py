"""CPU of Wine's processes from Linux's own accounting, for the benchmarks:
under Wine, GetProcessTimes on another process gives the caller's own
times, and Wine's server, which carries every pipe byte, is no Windows
process at all."""
import os
import sys

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a Linux process, every thread, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def page_faults(pid):
    """Page faults of a Linux process so far, minor and major, every thread."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[7]) + int(fields[9])


def ours(pid, prefix):
    """Whether a process runs in this Wine prefix."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0")
    except OSError:
        return False


def find(prefix, test):
    """The pids of this prefix's processes whose command line, its words
    joined by spaces, passes test."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ")
        except OSError:
            continue
        if test(command) and ours(entry, prefix):
            found.append(int(entry))
    return found


def wine_server():
    """This run's Wine prefix (WINEPREFIX) and the pid of its Wine server;
    ends the program unless there is one server."""
    prefix = os.environ["WINEPREFIX"]
    servers = find(prefix, lambda command: b"wineserver" in os.path.basename(command.split(b" ")[0]))
    if len(servers) != 1:
        sys.exit(f"expected one Wine server for {prefix}, found {servers}")
    return prefix, servers[0]
