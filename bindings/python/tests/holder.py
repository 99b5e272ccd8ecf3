"""A controlling process for the test to kill: starts a camera with the
options given as JSON, reports "READY <host pid>", and holds it."""
import json
import sys
import time

from quillmere import VirtualCamera

options = json.loads(sys.argv[1])
camera = VirtualCamera(options.pop("friendly_name"), options.pop("clsid"), **options).start()
print(f"READY {camera.pid}", flush=True)
time.sleep(3600)
