// startFeed and FeedCamera against a stand-in feed host that speaks the
// protocol at a pace the test sets: arguments, status lines, streaming
// state, and what send() takes and drops.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  Camera,
  CameraNotSupportedError,
  FeedCamera,
  frameSize,
  HostLostError,
  HostReportedError,
  HostStartError,
  QuillmereError,
  startFeed,
} from '../index.js';
import { FramePacer } from '../pacing.js';
import { build, windowsNode } from './wine.js';

const WAIT = { timeout: 60000 };
const fake = fileURLToPath(new URL('./fixtures/fake_feed.js', import.meta.url));
const scratch = build.scratch;
const FAKE_CLSID = '{7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F}';

/** A fake feed host with the given behaviour, and what it logged. */
function fakeHost(behaviour = {}) {
  const folder = mkdtempSync(join(scratch, 'node-feed-'));
  const logFile = join(folder, 'log');
  const env = { ...process.env, FAKE_FEED_LOG: logFile };
  for (const [key, value] of Object.entries(behaviour)) env[`FAKE_FEED_${key}`] = String(value);
  const lines = () => {
    try {
      return readFileSync(logFile, 'utf8').split('\n').filter(Boolean);
    } catch (error) {
      if (error.code === 'ENOENT') return [];
      throw error;
    }
  };
  return {
    // The fake ignores the host path, which must still name a file.
    options: { hostPath: fake, launcher: [process.execPath, fake], env, readyTimeoutMs: 30000 },
    args: () => JSON.parse(lines()[0].slice('args '.length)),
    frames: () => lines().filter((line) => line.startsWith('frame ')).map((line) => line.split(' ')[2]),
  };
}

// Every feed a test has started and not yet seen end. A test that fails
// part-way would leave its host running, and this process with it, until
// the runner's own timeout: after each test, what still runs is killed.
const running = new Set();
async function start(options) {
  const camera = await startFeed(options);
  running.add(camera);
  camera.closed.then(() => running.delete(camera));
  return camera;
}
afterEach(() => {
  for (const camera of running) {
    try {
      process.kill(camera.pid, 'SIGKILL');
    } catch {
      // Ended on its own meanwhile.
    }
  }
  running.clear();
});

// The suite passes in 11 to 17 s, under Wine's node.exe too: whatever
// hangs, or waits out bound after bound, the file fails after 80 s, its
// feeds killed first. The timer keeps nothing alive once the tests are done.
const SUITE_BOUND_MS = 80000;
setTimeout(() => {
  console.error(`# the suite has not ended within ${SUITE_BOUND_MS} ms`);
  for (const camera of running) {
    try {
      process.kill(camera.pid, 'SIGKILL');
    } catch {
      // Ended on its own meanwhile.
    }
  }
  process.exit(1);
}, SUITE_BOUND_MS).unref();

/** The promise's value; a failure saying what did not come, after boundMs. */
function within(promise, what, boundMs = 20000) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} within ${boundMs} ms`)), boundMs);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** Polls until check() is true; false if it is not within the bound. */
async function eventually(check, boundMs = 15000) {
  for (const end = Date.now() + boundMs; Date.now() < end;) {
    if (check()) return true;
    await new Promise((done) => setTimeout(done, 20));
  }
  return check();
}

function frame(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = (seed + i / 4096) & 0xff;
  return bytes;
}

describe('frame sizes', () => {
  const cases = [
    ['bgra', 640, 480, 1228800], ['rgba', 640, 480, 1228800],
    ['bgr24', 640, 480, 921600], ['rgb24', 640, 480, 921600],
    ['gray', 640, 480, 307200], ['i420', 640, 480, 460800],
    ['nv12', 640, 480, 460800], ['yuy2', 640, 480, 614400],
    ['i420', 2, 2, 6], ['bgr24', 1, 1, 3], ['nv12', 7680, 7680, 88473600],
  ];
  for (const [format, width, height, size] of cases) {
    test(`${format} ${width}x${height} is ${size} bytes`, () => {
      assert.equal(frameSize(format, width, height), size);
    });
  }
});

describe('arguments are checked before anything is started', () => {
  const good = { friendlyName: 'Node Feed', width: 640, height: 480 };
  const cases = [
    ['width 0', { width: 0 }, RangeError, /width must be from 1 to 7680; it is 0/],
    ['width 7681', { width: 7681 }, RangeError, /width must be from 1 to 7680/],
    ['height -2', { height: -2 }, RangeError, /height must be from 1 to 7680/],
    ['width 1.5', { width: 1.5 }, TypeError, /width must be an integer/],
    ['width as a string', { width: '640' }, TypeError, /width must be an integer/],
    ['height missing', { height: undefined }, TypeError, /height must be an integer/],
    ['an odd width for nv12', { width: 641, format: 'nv12' }, RangeError, /width must be even for nv12/],
    ['an odd height for i420', { height: 481, format: 'i420' }, RangeError, /height must be even for i420/],
    ['an odd width for yuy2', { width: 3, format: 'yuy2' }, RangeError, /width must be even for yuy2/],
    ['an unknown format', { format: 'argb' }, RangeError, /unknown format "argb": use one of bgra, rgba, bgr24, rgb24, gray, i420, nv12, yuy2/],
    ['a format in capitals', { format: 'BGRA' }, RangeError, /unknown format "BGRA"/],
    ['a format not a string', { format: 4 }, TypeError, /format must be a string/],
    ['an inherited name as a format', { format: 'constructor' }, RangeError, /unknown format/],
    ['an empty name', { friendlyName: '' }, RangeError, /friendlyName must not be empty/],
    ['a NUL in the name', { friendlyName: 'Node\0Feed' }, RangeError, /friendlyName must not contain NUL/],
    ['a name too long', { friendlyName: 'n'.repeat(4097) }, RangeError, /at most 4096 UTF-16 code units; it is 4097/],
    ['a name not a string', { friendlyName: 7 }, TypeError, /friendlyName must be a string/],
    ['fps 0', { fps: 0 }, RangeError, /fps must be from 1 to 120; it is 0/],
    ['fps 121', { fps: 121 }, RangeError, /fps must be from 1 to 120; it is 121/],
    ['fps -30', { fps: -30 }, RangeError, /fps must be from 1 to 120/],
    ['fps 29.97', { fps: 29.97 }, TypeError, /fps must be an integer/],
    ['fps NaN', { fps: NaN }, TypeError, /fps must be an integer/],
    ['fps as a string', { fps: '60' }, TypeError, /fps must be an integer/],
    ['fps true', { fps: true }, TypeError, /fps must be an integer/],
    ['fps null', { fps: null }, TypeError, /fps must be an integer/],
  ];
  // With no file at the host path, an argument that passed would give
  // HostStartError ("no QuillmereFeed.exe at ..."): these never get there.
  const missing = { hostPath: join(scratch, 'no-such-folder', 'QuillmereFeed.exe'), launcher: [process.execPath] };
  for (const [name, change, type, message] of cases) {
    test(name, async () => {
      const error = await startFeed({ ...good, ...missing, ...change }).then(() => assert.fail('started'), (e) => e);
      assert.equal(error.constructor, type, String(error));
      assert.match(error.message, message);
    });
  }
  const passing = [
    ['an odd size for bgra', { width: 641, height: 481 }],
    ['the largest size', { width: 7680, height: 7680, format: 'nv12' }],
    ['a name of 4096 units', { friendlyName: 'n'.repeat(4096) }],
    ['a name of astral characters', { friendlyName: '\u{1F3A5}'.repeat(2048) }],
    ['fps 1', { fps: 1 }],
    ['fps 120', { fps: 120 }],
  ];
  for (const [name, change] of passing) {
    test(`${name} passes`, async () => {
      const error = await startFeed({ ...good, ...missing, ...change }).then(() => assert.fail('started'), (e) => e);
      assert.ok(error instanceof HostStartError, String(error));
      assert.match(error.message, /no QuillmereFeed\.exe at/);
    });
  }
});

test('READY {clsid}: a FeedCamera for that slot, started with the arguments given', WAIT, async () => {
  const host = fakeHost();
  const camera = await start({ friendlyName: 'Node Feed Camera', width: 640, height: 480, format: 'nv12',
    ...host.options });
  assert.ok(camera instanceof FeedCamera && camera instanceof Camera);
  assert.equal(camera.clsid, FAKE_CLSID);
  assert.deepEqual(host.args(), ['Node Feed Camera', 'nv12', '640x480@30']);
  assert.deepEqual([camera.width, camera.height, camera.format, camera.fps, camera.frameSize],
    [640, 480, 'nv12', 30, 460800]);
  assert.ok(camera.pid > 0);
  assert.deepEqual([camera.framesSent, camera.framesDropped, camera.streaming], [0, 0, null]);
  await camera.close();
  assert.deepEqual(await camera.closed, { exitStatus: 0, signal: null });
});

describe('the rate given goes to the host after the size', () => {
  for (const fps of [1, 60, 120]) {
    test(`fps ${fps}`, WAIT, async () => {
      const host = fakeHost();
      const camera = await start({ friendlyName: 'N', width: 1920, height: 1080, fps, ...host.options });
      assert.deepEqual(host.args(), ['N', 'bgra', `1920x1080@${fps}`]);
      assert.equal(camera.fps, fps);
      await camera.close();
    });
  }
});

describe('status lines other than READY {clsid}', () => {
  const cases = [
    ['ERROR 0x80070020', (error) => {
      assert.ok(error instanceof HostReportedError, String(error));
      assert.equal(error.hresult, 0x80070020);
    }],
    // The feed host's word for a system without the camera API: the
    // loader's statuses, read as the loader's refusal is.
    ...[[0xc0000135, 'STATUS_DLL_NOT_FOUND'], [0xc0000139, 'STATUS_ENTRYPOINT_NOT_FOUND']].map(([status, symbol]) => [
      `ERROR 0x${status.toString(16).toUpperCase()}`, (error) => {
        assert.ok(error instanceof CameraNotSupportedError, String(error));
        assert.deepEqual([error.code, error.symbol, error.hresult, error.exitStatus],
          ['ERR_QUILLMERE_NOT_SUPPORTED', symbol, status, null]);
        assert.ok(error.message.startsWith('virtual cameras are not supported here: the camera API needs ' +
          `Windows 11 build 22000 or later (QuillmereFeed.exe reported ERROR 0x${status.toString(16).toUpperCase()} ${symbol})`),
        error.message);
      }]),
    ['READY', (error) => {
      assert.equal(error.code, 'ERR_QUILLMERE_PROTOCOL');
      assert.match(error.message, /"READY"/);
    }],
    ['READY 7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F', (error) => assert.equal(error.code, 'ERR_QUILLMERE_PROTOCOL')],
    ['READY {7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5}', (error) => assert.equal(error.code, 'ERR_QUILLMERE_PROTOCOL')],
    ['READY {7C0F5A1E-3B2D-4C6A-9E8F-0A1B2C3D4E5F} extra', (error) => assert.equal(error.code, 'ERR_QUILLMERE_PROTOCOL')],
  ];
  for (const [line, check] of cases) {
    test(JSON.stringify(line), WAIT, async () => {
      const host = fakeHost({ STATUS: line });
      const error = await startFeed({ friendlyName: 'N', width: 64, height: 64, ...host.options })
        .then(() => assert.fail('started'), (e) => e);
      assert.ok(error instanceof QuillmereError);
      check(error);
    });
  }
});

test('every frame taken reaches the host whole and in order', WAIT, async () => {
  const host = fakeHost();
  const camera = await start({ friendlyName: 'N', width: 640, height: 480, ...host.options });
  const sent = [];
  for (let seed = 0; seed < 5; ++seed) {
    const bytes = frame(camera.frameSize, seed);
    // The host may hold the last frame before its write's callback has
    // run: then send() drops, until it has.
    assert.ok(await eventually(() => camera.send(bytes)), "the last frame's write never ended");
    sent.push(sha256(bytes));
    // The caller's buffer is theirs again at once: the frame was copied.
    bytes.fill(0xee);
    assert.ok(await eventually(() => host.frames().length === sent.length), 'the frame never arrived');
  }
  assert.deepEqual(host.frames(), sent);
  assert.equal(camera.framesSent, 5);
  await camera.close();
});

describe('send() takes a frame in any of its forms', () => {
  const size = 64 * 48 * 4;
  const bytes = frame(size, 9);
  const backing = new ArrayBuffer(size + 16);
  new Uint8Array(backing, 8, size).set(bytes);
  const cases = [
    ['a Buffer', bytes],
    ['a Uint8Array at an offset', new Uint8Array(backing, 8, size)],
    ['a Float32Array', new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + size))],
    ['a DataView', new DataView(backing, 8, size)],
    ['an ArrayBuffer', bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + size)],
    ['a Uint8ClampedArray', Uint8ClampedArray.from(bytes)],
  ];
  for (const [name, value] of cases) {
    test(name, WAIT, async () => {
      const host = fakeHost();
      const camera = await start({ friendlyName: 'N', width: 64, height: 48, ...host.options });
      assert.equal(camera.send(value), true);
      assert.ok(await eventually(() => host.frames().length === 1), 'the frame never arrived');
      assert.deepEqual(host.frames(), [sha256(bytes)]);
      await camera.close();
    });
  }

  test('but not a wrong length, nor something else', WAIT, async () => {
    const host = fakeHost();
    const camera = await start({ friendlyName: 'N', width: 64, height: 48, format: 'i420', ...host.options });
    assert.throws(() => camera.send(Buffer.alloc(64 * 48)), {
      name: 'RangeError', message: 'a 64x48 i420 frame is 4608 bytes; this one is 3072' });
    assert.throws(() => camera.send(Buffer.alloc(4609)), /is 4608 bytes; this one is 4609/);
    assert.throws(() => camera.send('x'.repeat(4608)), TypeError);
    assert.throws(() => camera.send([0, 1, 2]), TypeError);
    assert.deepEqual([camera.framesSent, camera.framesDropped], [0, 0], 'a refused frame is no drop');
    await camera.close();
    assert.deepEqual(host.frames(), []);
  });
});

test('a frame sent while one is still being written is dropped, and the loop runs on', WAIT, async () => {
  // The host reads nothing for a while: the first frame stays in flight.
  const host = fakeHost({ STALL_MS: 3000 });
  const camera = await start({ friendlyName: 'N', width: 640, height: 480, ...host.options });
  const first = frame(camera.frameSize, 1);
  assert.equal(camera.send(first), true);
  const results = [];
  for (let i = 0; i < 20; ++i) {
    await new Promise((done) => setTimeout(done, 10));
    results.push(camera.send(frame(camera.frameSize, 100 + i)));
  }
  // Timers ran while the host read nothing: no send() waited for it.
  assert.deepEqual(host.frames(), []);
  assert.deepEqual(results, new Array(20).fill(false));
  assert.deepEqual([camera.framesSent, camera.framesDropped], [1, 20]);

  assert.ok(await eventually(() => host.frames().length === 1), 'the first frame never arrived');
  assert.ok(await eventually(() => camera.send(frame(camera.frameSize, 2))), 'the next frame was never taken');
  assert.ok(await eventually(() => host.frames().length === 2));
  // Nothing was queued: the host saw the first frame, then the one taken next.
  assert.deepEqual(host.frames(), [sha256(first), sha256(frame(camera.frameSize, 2))]);
  await camera.close();
});

test('frames faster than the host takes them: drops counted, every frame taken delivered', WAIT, async () => {
  const host = fakeHost({ PAUSE_MS: 50 });
  const camera = await start({ friendlyName: 'N', width: 640, height: 480, ...host.options });
  let taken = 0;
  let calls = 0;
  for (const end = Date.now() + 1500; Date.now() < end; ++calls) {
    if (camera.send(frame(camera.frameSize, calls))) taken += 1;
    await new Promise((done) => setTimeout(done, 5));
  }
  assert.equal(camera.framesSent, taken);
  assert.equal(camera.framesSent + camera.framesDropped, calls);
  assert.ok(camera.framesDropped > 0, `no drop in ${calls} sends`);
  assert.ok(await eventually(() => host.frames().length === taken), `${host.frames().length} of ${taken} arrived`);
  await camera.close();
  assert.equal(host.frames().length, taken);
});

describe('streaming state follows the STREAMING and IDLE lines', () => {
  test('a consumer starting and stopping', WAIT, async () => {
    const host = fakeHost({ CUES: '1:STREAMING 1280x720@60 NV12;2:IDLE;3:STREAMING 640x480@30 YUY2;4:IDLE' });
    const camera = await start({ friendlyName: 'N', width: 64, height: 48, ...host.options });
    const seen = [];
    camera.on('streaming', (state) => seen.push(['streaming', state, camera.streaming]));
    camera.on('idle', () => seen.push(['idle', camera.streaming]));
    const bytes = frame(camera.frameSize, 0);
    camera.send(bytes);
    await within(once(camera, 'streaming'), "no 'streaming' event");
    assert.deepEqual(camera.streaming, { width: 1280, height: 720, fps: 60, subtype: 'NV12' });
    assert.ok(await eventually(() => camera.send(bytes)));
    await within(once(camera, 'idle'), "no 'idle' event");
    assert.equal(camera.streaming, null);
    assert.ok(await eventually(() => camera.send(bytes)));
    await within(once(camera, 'streaming'), "no 'streaming' event");
    assert.ok(await eventually(() => camera.send(bytes)));
    await within(once(camera, 'idle'), "no 'idle' event");
    const first = { width: 1280, height: 720, fps: 60, subtype: 'NV12' };
    const second = { width: 640, height: 480, fps: 30, subtype: 'YUY2' };
    assert.deepEqual(seen, [['streaming', first, first], ['idle', null], ['streaming', second, second], ['idle', null]]);
    await camera.close();
  });

  test('a consumer already streaming when READY is written', WAIT, async () => {
    // The fake writes both lines at once: the event waits for the caller.
    const host = fakeHost({ CUES: '0:STREAMING 1920x1080@120 YUY2' });
    const camera = await start({ friendlyName: 'N', width: 64, height: 48, ...host.options });
    const [state] = await within(once(camera, 'streaming'), "no 'streaming' event");
    assert.deepEqual(state, { width: 1920, height: 1080, fps: 120, subtype: 'YUY2' });
    assert.deepEqual(camera.streaming, state);
    await camera.close();
  });

  // Each line first, then one the host may write, so that a line not taken
  // shows as the second one's event coming first.
  const lines = [
    ['STREAMING 1280x720@60 NV12', { width: 1280, height: 720, fps: 60, subtype: 'NV12' }],
    ['STREAMING 640x480@1 YUY2', { width: 640, height: 480, fps: 1, subtype: 'YUY2' }],
    // A feed host of the release before rates: its types were at 30.
    ['STREAMING 1280x720 NV12', { width: 1280, height: 720, fps: 30, subtype: 'NV12' }],
    ['STREAMING 1280x720@ NV12', null],
    ['STREAMING 1280x720@60NV12', null],
    ['STREAMING 1280x720@-60 NV12', null],
    ['STREAMING 1280x720 @60 NV12', null],
  ];
  for (const [line, expected] of lines) {
    test(`${JSON.stringify(line)} ${expected ? 'is read' : 'is passed over'}`, WAIT, async () => {
      const host = fakeHost({ CUES: `0:${line};0:STREAMING 2x2@7 NV12` });
      const camera = await start({ friendlyName: 'N', width: 64, height: 48, ...host.options });
      const [state] = await within(once(camera, 'streaming'), "no 'streaming' event");
      assert.deepEqual(state, expected ?? { width: 2, height: 2, fps: 7, subtype: 'NV12' });
      await camera.close();
    });
  }
});

// Time of the test's own: each wait oversleeps a little, and every third
// wakes a little early, as timers may by the clock.
function fakeClock() {
  const clock = { now: 5000, waits: 0 };
  clock.pacer = (fps) => new FramePacer(fps, {
    now: () => clock.now,
    wait: async (ms) => {
      assert.ok(ms > 0, `a wait of ${ms} ms`);
      clock.waits += 1;
      clock.now += clock.waits % 3 === 0 ? ms - 0.5 : ms + 0.2 + 0.3 * (clock.waits % 2);
    },
  });
  return clock;
}

describe('frame pacing', () => {
  test('1000 frames at 30 fps stay on the schedule from the first call', async () => {
    const clock = fakeClock();
    const pacer = clock.pacer(30);
    const start = clock.now;
    for (let index = 0; index < 1000; ++index) {
      await pacer.next();
      const due = start + ((index + 1) * 1000) / 30;
      // Never early; late by no more than a wait's rounding and oversleep, however many came before.
      assert.ok(clock.now >= due && clock.now < due + 2.5, `frame ${index}: ${clock.now - due} ms from due`);
      clock.now += 4 + 10 * (index % 2); // the app's work for the next frame
    }
  });

  test('a late call resolves at once; one late by more than an interval skips the frames missed', async () => {
    const clock = fakeClock();
    const pacer = clock.pacer(50);
    const start = clock.now;
    await pacer.next();
    clock.now = start + 40 + 15; // 15 ms late for the second frame
    const waits = clock.waits;
    await pacer.next();
    assert.equal(clock.waits, waits, 'a late frame was waited for');
    await pacer.next(); // caught up: the third on time
    assert.ok(clock.now >= start + 60 && clock.now < start + 62.5, `${clock.now - start} ms`);
    clock.now = start + 60 + 250; // a stall of twelve and a half frames
    await pacer.next();
    assert.equal(clock.now, start + 310, 'resolved at once');
    await pacer.next(); // then the next on the schedule, not a burst of the missed ones
    assert.ok(clock.now >= start + 320 && clock.now < start + 322.5, `${clock.now - start} ms`);
  });

  test('a rate that is no positive number is refused', () => {
    for (const fps of [0, -1, NaN, Infinity, '30']) assert.throws(() => new FramePacer(fps), RangeError, String(fps));
  });

  test("nextFrame() paces at the feed's own rate", WAIT, async () => {
    // At 20 fps, 11 frames take at least ten intervals: half a second,
    // which at the default 30 they would not.
    const host = fakeHost();
    const camera = await start({ friendlyName: 'N', width: 64, height: 48, fps: 20, ...host.options });
    const began = performance.now();
    for (let index = 0; index < 11; ++index) await camera.nextFrame();
    const took = performance.now() - began;
    assert.ok(took >= 500, `11 frames at 20 fps took ${took} ms`);
    assert.ok(took < 20000, `11 frames at 20 fps took ${took} ms`);
    await camera.close();
  });
});

describe('once the host has gone, send() refuses', () => {
  test('after close()', WAIT, async () => {
    const host = fakeHost({ CUES: '0:STREAMING 64x48@30 NV12' });
    const camera = await start({ friendlyName: 'N', width: 64, height: 48, ...host.options });
    await camera.close();
    assert.throws(() => camera.send(frame(camera.frameSize, 0)),
      { code: 'ERR_QUILLMERE_CLOSED', message: 'cannot send: the feed has been closed' });
    assert.equal(camera.streaming, null);
  });

  test("the host killed: 'lost', streaming null, close() rejects", WAIT, async () => {
    const host = fakeHost({ CUES: '0:STREAMING 64x48@30 NV12' });
    const camera = await start({ friendlyName: 'N', width: 64, height: 48, ...host.options });
    await within(once(camera, 'streaming'), "no 'streaming' event");
    const lost = new Promise((done) => camera.on('lost', (...args) => {
      // Seen from the listener already.
      let refused = null;
      try {
        camera.send(frame(camera.frameSize, 0));
      } catch (error) {
        refused = error;
      }
      done({ args, streaming: camera.streaming, refused });
    }));
    process.kill(camera.pid, 'SIGKILL');
    const seen = await within(lost, "no 'lost' event");
    // On Windows, Node kills with TerminateProcess and exit status 1.
    assert.deepEqual(seen.args, windowsNode ? [1, null] : [null, 'SIGKILL']);
    assert.equal(seen.streaming, null);
    assert.equal(seen.refused?.code, 'ERR_QUILLMERE_CLOSED');
    assert.equal(seen.refused.message,
      `cannot send: the feed host has ended (${windowsNode ? 'exit status 1' : 'signal SIGKILL'})`);
    await assert.rejects(camera.close(), HostLostError);
  });
});

describe('examples/node/feed.mjs', () => {
  // Run as an app would, from a folder with the package in node_modules.
  test('draws while a consumer watches and says when it starts and stops', {
    ...WAIT, skip: process.platform === 'win32' && 'its launcher is a shell script',
  }, async () => {
    const { execFile } = await import('node:child_process');
    const { chmodSync, copyFileSync, mkdirSync, symlinkSync, writeFileSync } = await import('node:fs');
    const { promisify } = await import('node:util');
    const folder = mkdtempSync(join(scratch, 'node-feed-example-'));
    mkdirSync(join(folder, 'node_modules'));
    symlinkSync(fileURLToPath(new URL('..', import.meta.url)), join(folder, 'node_modules', 'quillmere'));
    copyFileSync(fileURLToPath(new URL('../../../examples/node/feed.mjs', import.meta.url)), join(folder, 'feed.mjs'));
    const launcher = join(folder, 'launcher');
    writeFileSync(launcher, `#!/bin/sh\nexec '${process.execPath}' '${fake}' "$@"\n`);
    chmodSync(launcher, 0o755);
    const host = fakeHost({ CUES: '0:STREAMING 640x360@30 NV12;10:IDLE' });
    const { stdout } = await promisify(execFile)(process.execPath, ['feed.mjs', '3'], {
      cwd: folder, timeout: 60000,
      env: { ...host.options.env, QUILLMERE_LAUNCHER: launcher, QUILLMERE_FEED_HOST: fake },
    });
    const lines = stdout.trim().split('\n');
    assert.deepEqual(lines.slice(0, 3), [`camera ready, slot ${FAKE_CLSID}`, 'a consumer started: 640x360@30 NV12',
      'the last consumer stopped']);
    const sent = Number(/^sent (\d+) frames, dropped \d+$/.exec(lines[3])?.[1]);
    assert.equal(lines.length, 4, stdout);
    assert.ok(sent >= 10, stdout);
    assert.equal(host.frames().length, sent, 'every frame taken reached the host');
    assert.deepEqual(host.args(), ['Quillmere Gradient', 'bgra', '640x360@30']);
  });
});
