"""An app for the test to kill: starts a feed with the options given as
JSON, reports "READY <host pid> <slot>", and sends frames until killed."""
import json
import sys

from quillmere import FeedCamera

options = json.loads(sys.argv[1])
camera = FeedCamera(options.pop("friendly_name"), options.pop("width"), options.pop("height"), **options).start()
print(f"READY {camera.pid} {camera.clsid}", flush=True)
frame = bytes(camera.frame_size)
while True:
    camera.send(frame)
    camera.sleep_until_next_frame()
