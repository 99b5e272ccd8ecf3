"""FeedCamera against the real feed host under Wine, in the prefix where the
feed source is registered (ctest runs this suite there), with a consumer in
a process of its own: colours, streaming state, and what a killed app
leaves behind."""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading

import pytest

from quillmere import FeedCamera, HostReportedError, Streaming
from wine import (RELEASE, REMOVE, START, WINE_ENDINGS, Build, Standin, closing_under_wine, create_call, eventually,
                  is_gone, wine_ended)

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "python", "feed.py")
SLOTS = [
    "{854C0F68-5D64-4028-98A8-D88AB57BCFC0}", "{D23B2F47-0860-460F-B3BA-F4EA58D3A629}",
    "{9363103C-854A-4377-96FB-D9C52D7B4DFB}", "{2F7A7989-62B7-4F66-878A-78424FBE6D48}",
    "{5DD43435-6DA4-4474-8CA1-BF5B0F8DD0AE}", "{3D8FA3C6-24DA-4643-ADCA-E900B7A75AB1}",
    "{E651E076-8CBF-44ED-83CD-6747D45AEE4D}", "{EDF97BAB-F67B-462B-8224-15D0FE8E313D}",
]
# Sent as R, G, B; seen as Y, U, V in BT.601's studio range.
COLOURS = [((255, 0, 0), (81, 90, 240)), ((0, 255, 0), (145, 54, 34)), ((0, 0, 255), (41, 240, 110))]

pytestmark = pytest.mark.skipif(not Build.feed_host, reason="no feed host in this build")


@pytest.fixture
def service():
    return Standin({})


@pytest.fixture
def started():
    """What a test starts, ended however the test ends, so that the next
    finds every slot free."""
    items = []
    yield items
    for item in items:
        if isinstance(item, FeedCamera):
            try:
                item.close()
            except Exception:
                pass
        elif item.poll() is None:
            item.kill()
            item.wait()


def options(service, **more):
    return {"host_path": Build.feed_host, "launcher": Build.launcher, "env": service.env, "ready_timeout": 120.0,
            **more}


class Consumer:
    """A consumer of one slot, in a process of its own, one command at a time."""

    def __init__(self, slot, subtype, size, env, started):
        argv = [*(Build.launcher or []), Build.feed_consumer, slot, subtype, size]
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        started.append(self.process)

    def command(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        assert line, f"the consumer ended at {text!r}"
        return line.decode().rstrip("\r\n")

    def until(self, colour, samples=300):
        """Samples until the centre pixel is within 2 of the colour; the last seen."""
        seen = None
        for _ in range(samples):
            line = self.command("sample")
            assert line.startswith("SAMPLE "), line
            seen = tuple(int(value) for value in line.split()[1:])
            if near(seen, colour):
                break
        return seen

    def end(self):
        """Ends the input: the exit status, once the consumer says it shut down."""
        self.process.stdin.close()
        line = self.process.stdout.readline().decode().rstrip("\r\n")
        assert line == "ENDED", f"the consumer did not shut down: {line!r}"
        status = self.process.wait(60)
        # Wine may end wine64 once the consumer has returned, as it may a
        # host; the line above says it ended cleanly.
        return 0 if wine_ended(status) else status


class Lines:
    """A process's output a line at a time, each waited for within a bound:
    a line that never comes fails the test, saying which, and the fixture
    then ends the process."""

    def __init__(self, stream):
        self._lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._lines.put(line)
        self._lines.put("")

    def next(self, what, bound=60.0):
        """The next line, "" at the end of the output."""
        try:
            return self._lines.get(timeout=bound)
        except queue.Empty:
            pytest.fail(f"no {what} within {bound:.0f} s")

    def rest(self, bound=60.0):
        lines = []
        while True:
            line = self.next("end of output", bound)
            if not line:
                return "".join(lines)
            lines.append(line)


def near(seen, colour):
    return seen is not None and all(abs(a - b) <= 2 for a, b in zip(seen, colour))


def solid(camera, rgb):
    r, g, b = rgb
    return bytes((b, g, r, 255)) * (camera.width * camera.height)


def test_frames_reach_the_consumer_in_their_colours_and_streaming_follows_it(service, started):
    camera = FeedCamera("Python Feed Wine Camera", 640, 480, **options(service)).start()
    started.append(camera)
    assert camera.clsid in SLOTS
    assert camera.streaming is None
    watcher = Consumer(camera.clsid, "NV12", "1280x720", service.env, started)
    assert watcher.command("start") == "STARTED"
    assert camera.wait_streaming(60) == Streaming(1280, 720, 30, "NV12")

    for rgb, yuv in COLOURS:
        frame = solid(camera, rgb)
        assert eventually(lambda: camera.send(frame)), "no frame was taken"
        seen = watcher.until(yuv)
        assert near(seen, yuv), f"sent {rgb}: saw {seen}, expected {yuv}"

    assert watcher.command("stop") == "STOPPED"
    assert eventually(lambda: camera.streaming is None), "no IDLE after the consumer stopped"
    assert watcher.end() == 0

    # Started again, in the other format: the last frame is shown to it.
    again = Consumer(camera.clsid, "YUY2", "640x480", service.env, started)
    assert again.command("start") == "STARTED"
    assert camera.wait_streaming(60) == Streaming(640, 480, 30, "YUY2")
    assert near(again.until(COLOURS[-1][1]), COLOURS[-1][1])
    assert again.end() == 0

    # Wine may end wine64 once the host has returned; the stand-in's journal
    # tells how the host ended its camera.
    with closing_under_wine():
        camera.close()
    assert service.calls() == [create_call("Python Feed Wine Camera", camera.clsid), START, REMOVE, RELEASE]
    assert service.cameras() == []


def test_a_frame_sent_while_the_one_before_is_being_written_is_dropped(service, started):
    # 1080p BGRA, 8 MB a frame: far more than a pipe holds.
    camera = FeedCamera("Python Feed Drop Camera", 1920, 1080, **options(service)).start()
    started.append(camera)
    watcher = Consumer(camera.clsid, "NV12", "1920x1080", service.env, started)
    assert watcher.command("start") == "STARTED"
    (red, red_yuv), (green, _), (blue, blue_yuv) = [(solid(camera, rgb), yuv) for rgb, yuv in COLOURS]

    # Between two sends the writer thread finishes a frame if this thread is
    # held up while the host reads it all. Stopped, the host reads nothing,
    # so the first frame cannot all be written before the second send.
    os.kill(camera.pid, signal.SIGSTOP)
    try:
        taken = camera.send(red), camera.send(green)
    finally:
        os.kill(camera.pid, signal.SIGCONT)
    assert taken == (True, False), "a second frame was taken while the first was being written"
    assert (camera.frames_sent, camera.frames_dropped) == (1, 1)
    # The frame taken arrives whole: the one dropped did not overwrite it.
    assert near(watcher.until(red_yuv), red_yuv), "the frame taken did not reach the consumer"

    # Taken again once that frame is written; every refusal until then is a drop.
    assert eventually(lambda: camera.send(blue)), "no frame was taken after the drop"
    assert camera.frames_sent == 2 and camera.frames_dropped >= 1, (camera.frames_sent, camera.frames_dropped)
    assert near(watcher.until(blue_yuv), blue_yuv), "the last frame taken did not reach the consumer"
    assert watcher.end() == 0

    with closing_under_wine():
        camera.close()
    assert service.calls() == [create_call("Python Feed Drop Camera", camera.clsid), START, REMOVE, RELEASE]
    assert service.cameras() == []


def test_a_killed_app_leaves_no_camera_and_no_slot_taken(service, started):
    arguments = {"friendly_name": "Python Killed Feed", "width": 640, "height": 480, **options(service)}
    app = subprocess.Popen([sys.executable, os.path.join(HERE, "feed_holder.py"), json.dumps(arguments)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    started.append(app)
    report = app.stdout.readline().decode()
    assert report.startswith("READY "), report
    _, host_pid, slot = report.split()
    assert slot in SLOTS
    assert len(service.cameras()) == 1

    app.kill()
    app.wait()
    # Its input gone, the feed host removes the camera and frees the slot.
    assert eventually(lambda: is_gone(int(host_pid)), 60), "the feed host outlived the app"
    assert service.calls() == [create_call("Python Killed Feed", slot), START, REMOVE, RELEASE]
    assert service.cameras() == []

    cameras = []
    for index in range(len(SLOTS)):
        camera = FeedCamera(f"Python Slot Feed {index}", 64, 48, **options(service)).start()
        started.append(camera)
        cameras.append(camera)
    assert sorted(camera.clsid for camera in cameras) == sorted(SLOTS), "all eight slots are free again"
    with pytest.raises(HostReportedError) as caught:
        FeedCamera("Python Ninth Feed", 64, 48, **options(service)).start()
    assert caught.value.symbol == "ERROR_PIPE_BUSY"
    for camera in cameras:
        with closing_under_wine():
            camera.close()
    # Every host, the killed app's among them, removed and released its camera.
    ends = [call for call in service.calls() if call in (REMOVE, RELEASE)]
    assert len(ends) == 2 * (1 + len(SLOTS)), ends
    assert service.cameras() == []


def test_the_example_draws_while_a_consumer_watches(service, started):
    # Run as an app would: given an hour, and ended by Ctrl+C long before.
    env = {**service.env, "QUILLMERE_LAUNCHER": Build.launcher[0], "QUILLMERE_FEED_HOST": Build.feed_host}
    example = subprocess.Popen([sys.executable, EXAMPLE, "3600"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, text=True)
    started.append(example)
    lines = Lines(example.stdout)
    ready = re.fullmatch(r"camera ready, slot (\{[0-9A-F-]+\}), frames as (NumPy arrays|bytes)\n",
                         lines.next("camera ready line"))
    assert ready and ready.group(1) in SLOTS, ready
    watcher = Consumer(ready.group(1), "NV12", "1280x720", service.env, started)
    assert watcher.command("start") == "STARTED"
    assert lines.next("line for the consumer's start") == "a consumer started: 1280x720@30 NV12\n"
    # The example's frames take the slate's place: what the consumer sees changes.
    first = watcher.command("sample")
    assert eventually(lambda: watcher.command("sample") != first), f"the picture stayed {first}"
    assert watcher.command("stop") == "STOPPED"
    assert lines.next("line for the consumer's stop") == "the last consumer stopped\n"
    assert watcher.end() == 0

    example.send_signal(signal.SIGINT)
    last = lines.rest()
    status = example.wait(60)
    errors = example.stderr.read()
    # Wine may end wine64 once the host has returned: the example's close()
    # then fails with that signal, before its last line. The stand-in's
    # journal tells how the host ended its camera.
    lost = {f"HostLostError: the host ended while holding the camera (signal {-status})": status
            for status in WINE_ENDINGS}
    if status != 0 and any(line in errors and wine_ended(status) for line, status in lost.items()):
        assert last == "", last
    else:
        assert example.returncode == 0, errors
        sent = re.fullmatch(r"sent (\d+) frames, dropped \d+\n", last)
        assert sent and int(sent.group(1)) >= 1, last
    assert service.calls() == [create_call("Quillmere Gradient", ready.group(1)), START, REMOVE, RELEASE]
    assert service.cameras() == []
