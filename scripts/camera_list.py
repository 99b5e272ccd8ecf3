"""The cameras the simulated camera service holds in a Wine prefix, as its
standin-cameras tool lists them, and the feed's slots they belong to.
scripts/watch finds a running feed by these; scripts/cameras prints them."""
import os
import re
import subprocess
import sys

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The slots' CLSIDs, from the one table the feed source and the MSI take them from.
SLOTS_TABLE = os.path.join(SOURCE_DIR, "src", "feed", "FeedSlots.cpp")
# process=N camera=NAME friendlyName="..." sourceId="...", each string's
# non-ASCII units, quotes and backslashes written as \uXXXX.
CAMERA_LINE = re.compile(r'^process=(\d+) camera=(\S+) friendlyName=(null|"[^"]*") sourceId=(null|"[^"]*")$')


def slot_clsids():
    """Slot 1's CLSID first."""
    with open(SLOTS_TABLE, encoding="utf-8") as table:
        text = table.read()
    strings = text[text.index("kSlotClsidStrings"):]
    return [clsid.upper() for clsid in re.findall(r'L"(\{[0-9A-Fa-f-]{36}\})"', strings)]


def unescape(quoted):
    if quoted == "null":
        return None
    units = re.sub(r"\\u([0-9A-Fa-f]{4})", lambda unit: chr(int(unit.group(1), 16)), quoted[1:-1])
    # Pairs of surrogates, as UTF-16 wrote them, become their character.
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


class Camera:
    def __init__(self, process, name, source_id, slot):
        self.process = process
        self.name = name
        self.source_id = source_id
        self.slot = slot  # 1 to 8, or None for a camera of another source

    def describe(self):
        slot = f"slot {self.slot}" if self.slot else "no feed slot"
        return f'"{self.name}" ({slot}, source {self.source_id}, process {self.process})'


def parse(lines, slots):
    """The cameras of standin-cameras' lines; a line of another form is passed over."""
    cameras = []
    for line in lines:
        seen = CAMERA_LINE.match(line.strip())
        if not seen:
            continue
        source_id = unescape(seen.group(4))
        upper = (source_id or "").upper()
        slot = slots.index(upper) + 1 if upper in slots else None
        cameras.append(Camera(int(seen.group(1)), unescape(seen.group(3)), source_id, slot))
    return cameras


def list_cameras(wine, tool, env):
    """standin-cameras' lines, run in env's prefix."""
    run = subprocess.run(["setarch", "--addr-no-randomize", wine, tool], env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60)
    return run.stdout.decode(errors="replace").splitlines()


def main(where):
    """scripts/cameras: standin-cameras' lines on standard input, each after
    the prefix they are from and with the feed slot its camera serves."""
    slots = slot_clsids()
    for line in sys.stdin.read().splitlines():
        cameras = parse([line], slots)
        slot = f" slot={cameras[0].slot}" if cameras and cameras[0].slot else ""
        print(f"{where}  {line.strip()}{slot}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
