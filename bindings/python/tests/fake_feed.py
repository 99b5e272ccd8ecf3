"""Speaks the feed host's protocol for the package's own logic, run as the
launcher of a host path it ignores: python fake_feed.py <program> <name>
<format> <w>x<h>[@<fps>]. The environment sets what it does:
  FAKE_FEED_STATUS    the status line (default READY and a fixed CLSID)
  FAKE_FEED_CUES      lines written after so many whole frames: "0:STREAMING 640x480@30 NV12;2:IDLE"
  FAKE_FEED_STALL_MS  how long it reads nothing at first
  FAKE_FEED_PAUSE_MS  how long it stops reading after each whole frame
  FAKE_FEED_LOG       a file that gets "args ...", then "frame <n> <sha256>" for each frame"""
import hashlib
import json
import os
import sys
import time

name, fmt, size = sys.argv[2:5]
width, height = (int(side) for side in size.split("@")[0].split("x"))
# Written out again here, not taken from the package, so that the two agree
# only if both are right.
BYTES_PER_FOUR_PIXELS = {"bgra": 16, "rgba": 16, "bgr24": 12, "rgb24": 12, "gray": 4, "i420": 6, "nv12": 6, "yuy2": 8}
frame_size = width * height * BYTES_PER_FOUR_PIXELS[fmt] // 4
env = os.environ


def log(text):
    if env.get("FAKE_FEED_LOG"):
        with open(env["FAKE_FEED_LOG"], "a") as file:
            file.write(text + "\n")


cues = {}
for cue in filter(None, env.get("FAKE_FEED_CUES", "").split(";")):
    frames, line = cue.split(":", 1)
    cues.setdefault(int(frames), []).append(line)


def cue(frames):
    return "".join(line + "\r\n" for line in cues.get(frames, [])).encode()


log("args " + json.dumps([name, fmt, size]))
status = env.get("FAKE_FEED_STATUS", "READY {7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F}")
# The status line and the cues due at once, in one write, as a fast host may.
os.write(1, status.encode() + b"\r\n" + cue(0))
if not status.startswith("READY"):
    sys.exit(int(env.get("FAKE_FEED_EXIT", "1")))

time.sleep(int(env.get("FAKE_FEED_STALL_MS", "0")) / 1000)
pause = int(env.get("FAKE_FEED_PAUSE_MS", "0")) / 1000
frames = 0
while True:
    digest = hashlib.sha256()
    got = 0
    while got < frame_size:
        chunk = os.read(0, min(1 << 16, frame_size - got))
        if not chunk:
            if got:
                sys.stderr.write(f"dropped a partial frame of {got} bytes\n")
            log(f"end {frames}")
            sys.exit(0)
        if env.get("FAKE_FEED_LOG"):
            digest.update(chunk)
        got += len(chunk)
    frames += 1
    log(f"frame {frames} {digest.hexdigest()}")
    os.write(1, cue(frames))
    time.sleep(pause)
