// startFeed against the real feed host under Wine, in the prefix where the
// feed source is registered (ctest runs this suite there), with a consumer
// in a process of its own: colours, streaming state, and what a killed app
// leaves behind.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, mkdirSync, mkdtempSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { FeedCamera, startFeed } from '../index.js';
import {
  build, closeUnderWine, createCall, eventually, RELEASE, REMOVE, standin, START, WINE_ENDINGS, wineEnded, windowsNode,
} from './wine.js';

const WAIT = { timeout: 300000 };
const SLOTS = [
  '{854C0F68-5D64-4028-98A8-D88AB57BCFC0}', '{D23B2F47-0860-460F-B3BA-F4EA58D3A629}',
  '{9363103C-854A-4377-96FB-D9C52D7B4DFB}', '{2F7A7989-62B7-4F66-878A-78424FBE6D48}',
  '{5DD43435-6DA4-4474-8CA1-BF5B0F8DD0AE}', '{3D8FA3C6-24DA-4643-ADCA-E900B7A75AB1}',
  '{E651E076-8CBF-44ED-83CD-6747D45AEE4D}', '{EDF97BAB-F67B-462B-8224-15D0FE8E313D}',
];
// Sent as R, G, B; seen as Y, U, V in BT.601's studio range.
const RED = { rgb: [255, 0, 0], yuv: [81, 90, 240] };
const GREEN = { rgb: [0, 255, 0], yuv: [145, 54, 34] };
const BLUE = { rgb: [0, 0, 255], yuv: [41, 240, 110] };

function feedOptions(name, service, more = {}) {
  return { friendlyName: name, width: 640, height: 480, hostPath: build.feedHost, launcher: build.launcher,
    env: service.env, readyTimeoutMs: 120000, ...more };
}

/** A consumer of one slot, in a process of its own, one command at a time. */
function consumer(slot, subtype, size, env) {
  const [file, args] = build.launcher
    ? [build.launcher[0], [...build.launcher.slice(1), build.feedConsumer, slot, subtype, size]]
    : [build.feedConsumer, [slot, subtype, size]];
  const child = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  started.push(child);
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async command(text) {
      child.stdin.write(`${text}\n`);
      const { value, done } = await lines.next();
      assert.ok(!done, `the consumer ended at "${text}"`);
      return value;
    },
    /** Samples until the centre pixel is within 2 of the colour; the last seen. */
    async until(colour, samples = 300) {
      let seen = null;
      for (let i = 0; i < samples; ++i) {
        const line = await this.command('sample');
        assert.match(line, /^SAMPLE \d+ \d+ \d+$/);
        seen = line.split(' ').slice(1).map(Number);
        if (seen.every((value, index) => Math.abs(value - colour[index]) <= 2)) break;
      }
      return seen;
    },
    /** Ends the input: the exit status, once the consumer says it shut down. */
    async end() {
      const exited = child.exitCode !== null || child.signalCode !== null
        ? Promise.resolve([child.exitCode, child.signalCode]) : once(child, 'exit');
      child.stdin.end();
      const { value } = await lines.next();
      assert.equal(value, 'ENDED', 'the consumer did not shut down');
      const [exitStatus, signal] = await exited;
      // Wine may end wine64 once the consumer has returned, as it may a
      // host; the line above says it ended cleanly.
      return wineEnded(signal) ? 0 : exitStatus;
    },
  };
}

function solid(camera, [r, g, b]) {
  return Buffer.alloc(camera.frameSize, Buffer.from([b, g, r, 255]));
}

function near(seen, colour) {
  return seen !== null && seen.every((value, index) => Math.abs(value - colour[index]) <= 2);
}

const skip = !build.feedHost && 'no feed host in this build';
// What a failed test leaves running is ended, so that the next finds every slot free.
const started = [];
async function endStarted() {
  for (const item of started.splice(0)) {
    if (item instanceof FeedCamera) {
      await item.close().catch(() => {});
    } else if (item.exitCode === null && item.signalCode === null) {
      item.kill('SIGKILL');
    }
  }
}
async function feed(options) {
  const camera = await startFeed(options);
  started.push(camera);
  return camera;
}

describe('a feed and a consumer', { skip }, () => {
  afterEach(endStarted);

  test('frames reach the consumer in their colours; streaming and idle follow it', WAIT, async () => {
    const service = standin();
    const camera = await feed(feedOptions('Node Feed Wine Camera', service));
    assert.ok(SLOTS.includes(camera.clsid), camera.clsid);
    assert.equal(camera.streaming, null);
    const watcher = consumer(camera.clsid, 'NV12', '1280x720', service.env);
    const streaming = once(camera, 'streaming');
    assert.equal(await watcher.command('start'), 'STARTED');
    assert.deepEqual((await streaming)[0], { width: 1280, height: 720, fps: 30, subtype: 'NV12' });
    assert.deepEqual(camera.streaming, { width: 1280, height: 720, fps: 30, subtype: 'NV12' });

    for (const { rgb, yuv } of [RED, GREEN, BLUE]) {
      assert.ok(await eventually(() => camera.send(solid(camera, rgb))), 'no frame was taken');
      const seen = await watcher.until(yuv);
      assert.ok(near(seen, yuv), `sent ${rgb}: saw ${seen}, expected ${yuv}`);
    }

    const idle = once(camera, 'idle');
    assert.equal(await watcher.command('stop'), 'STOPPED');
    await idle;
    assert.equal(camera.streaming, null);

    // Started again, in the other format.
    const again = once(camera, 'streaming');
    const yuy2 = consumer(camera.clsid, 'YUY2', '640x480', service.env);
    assert.equal(await watcher.end(), 0);
    assert.equal(await yuy2.command('start'), 'STARTED');
    assert.deepEqual((await again)[0], { width: 640, height: 480, fps: 30, subtype: 'YUY2' });
    assert.ok(near(await yuy2.until(BLUE.yuv), BLUE.yuv), 'the last frame is shown to the next consumer');
    assert.equal(await yuy2.end(), 0);

    // Wine may end wine64 once the host has returned; the stand-in's journal
    // tells how the host ended its camera.
    await closeUnderWine(camera);
    assert.deepEqual(service.calls(), [createCall('Node Feed Wine Camera', camera.clsid), START, REMOVE, RELEASE]);
    assert.deepEqual(await service.cameras(), []);
  });

  test('a frame sent while the one before is still being written is dropped; those taken reach the consumer', WAIT,
    async () => {
      const service = standin();
      // 1080p BGRA, 8 MB a frame: far more than a pipe holds, so most of a
      // frame is still to be written when send() returns.
      const camera = await feed(feedOptions('Node Feed Drop Camera', service, { width: 1920, height: 1080 }));
      const watcher = consumer(camera.clsid, 'NV12', '1920x1080', service.env);
      assert.equal(await watcher.command('start'), 'STARTED');
      const [red, green, blue] = [RED, GREEN, BLUE].map(({ rgb }) => solid(camera, rgb));

      // A write's callback never comes before send() returns, so the second
      // of two sends in one turn of the event loop always finds the first
      // still being written.
      assert.equal(camera.send(red), true);
      assert.equal(camera.send(green), false, 'a second frame was taken while the first was being written');
      assert.deepEqual([camera.framesSent, camera.framesDropped], [1, 1]);
      // The frame taken arrives whole: the one dropped did not overwrite it.
      // (Windows' node.exe under Wine cannot show this: Wine copies a whole
      // pipe write when it is made.)
      assert.ok(near(await watcher.until(RED.yuv), RED.yuv), 'the frame taken did not reach the consumer');

      // Taken again once that frame is written; every refusal until then is a drop.
      assert.ok(await eventually(() => camera.send(blue)), 'no frame was taken after the drop');
      assert.equal(camera.framesSent, 2);
      assert.ok(camera.framesDropped >= 1, String(camera.framesDropped));
      assert.ok(near(await watcher.until(BLUE.yuv), BLUE.yuv), 'the last frame taken did not reach the consumer');
      assert.equal(await watcher.end(), 0);

      await closeUnderWine(camera);
      assert.deepEqual(service.calls(), [createCall('Node Feed Drop Camera', camera.clsid), START, REMOVE, RELEASE]);
      assert.deepEqual(await service.cameras(), []);
    });

  test('a killed app leaves no camera and no slot taken', WAIT, async () => {
    const service = standin();
    const holder = fileURLToPath(new URL('./fixtures/feed_holder.js', import.meta.url));
    const app = spawn(process.execPath, [holder, JSON.stringify(feedOptions('Node Killed Feed', service))],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    started.push(app);
    let report = '';
    app.stdout.setEncoding('utf8').on('data', (text) => { report += text; });
    assert.ok(await eventually(() => report.includes('\n'), 120000), 'the app never reported');
    const [, hostPid, slot] = /^READY (\d+) (\{[0-9A-F-]+\})\n$/.exec(report);
    assert.ok(SLOTS.includes(slot), slot);
    assert.equal((await service.cameras()).length, 1);

    app.kill('SIGKILL');
    await once(app, 'exit');
    // Its input gone, the feed host removes the camera and frees the slot.
    assert.ok(await eventually(() => {
      try {
        process.kill(Number(hostPid), 0);
        return false;
      } catch {
        return true;
      }
    }, 60000), 'the feed host outlived the app');
    assert.deepEqual(service.calls(), [createCall('Node Killed Feed', slot), START, REMOVE, RELEASE]);
    assert.deepEqual(await service.cameras(), []);

    const starts = await Promise.allSettled(SLOTS.map((_, index) =>
      feed(feedOptions(`Node Slot Feed ${index}`, service))));
    assert.deepEqual(starts.filter((start) => start.status === 'rejected').map((start) => String(start.reason)), []);
    const cameras = starts.map((start) => start.value);
    assert.deepEqual(cameras.map((camera) => camera.clsid).sort(), [...SLOTS].sort(),
      'all eight slots are free again');
    // A ninth finds none.
    await assert.rejects(startFeed(feedOptions('Node Ninth Feed', service)), { hresult: 0x800700e7 });
    await Promise.all(cameras.map(closeUnderWine));
    // Every host, the killed app's among them, removed and released its camera.
    const ends = service.calls().filter((call) => call === REMOVE || call === RELEASE);
    assert.equal(ends.length, 2 * (1 + SLOTS.length), ends.join('\n'));
    assert.deepEqual(await service.cameras(), []);
  });
});

describe('examples/node/feed.mjs', { skip }, () => {
  afterEach(endStarted);

  // Run as an app would, from a folder with the package in node_modules:
  // given an hour, and ended by Ctrl+C long before.
  test('draws while a consumer watches and says when it starts and stops', {
    ...WAIT,
    skip: windowsNode && 'it is ended by SIGINT, which Windows\' Node cannot send: its kill() ends a process outright',
  }, async () => {
    const service = standin();
    const folder = mkdtempSync(join(build.scratch, 'node-feed-example-'));
    mkdirSync(join(folder, 'node_modules'));
    symlinkSync(fileURLToPath(new URL('..', import.meta.url)), join(folder, 'node_modules', 'quillmere'));
    copyFileSync(fileURLToPath(new URL('../../../examples/node/feed.mjs', import.meta.url)), join(folder, 'feed.mjs'));
    const example = spawn(process.execPath, ['feed.mjs', '3600'], {
      cwd: folder, stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...service.env, QUILLMERE_LAUNCHER: build.launcher[0], QUILLMERE_FEED_HOST: build.feedHost },
    });
    started.push(example);
    let errors = '';
    example.stderr.setEncoding('utf8').on('data', (text) => { errors += text; });
    const ended = once(example, 'close');
    const lines = createInterface({ input: example.stdout })[Symbol.asyncIterator]();
    const line = async () => {
      const { value, done } = await lines.next();
      assert.ok(!done, 'the example ended');
      return value;
    };

    const [, slot] = /^camera ready, slot (\{[0-9A-F-]+\})$/.exec(await line()) ?? [];
    assert.ok(SLOTS.includes(slot), slot);
    const watcher = consumer(slot, 'NV12', '1280x720', service.env);
    assert.equal(await watcher.command('start'), 'STARTED');
    assert.equal(await line(), 'a consumer started: 1280x720@30 NV12');
    // The example's frames take the slate's place: what the consumer sees changes.
    const first = await watcher.command('sample');
    assert.ok(await eventually(async () => await watcher.command('sample') !== first), `the picture stayed ${first}`);
    assert.equal(await watcher.command('stop'), 'STOPPED');
    assert.equal(await line(), 'the last consumer stopped');
    assert.equal(await watcher.end(), 0);

    example.kill('SIGINT');
    const { value: last } = await lines.next();
    const [exitStatus, signal] = await ended;
    // Wine may end wine64 once the host has returned: the example's close()
    // then fails with that signal, before its last line. The stand-in's
    // journal tells how the host ended its camera.
    const endedByWine = () => WINE_ENDINGS.some((name) => errors.includes(`signal: '${name}'`) && wineEnded(name));
    if (exitStatus !== 0 && /code: 'ERR_QUILLMERE_LOST'/.test(errors) && endedByWine()) {
      assert.equal(last, undefined, errors);
    } else {
      assert.deepEqual([exitStatus, signal], [0, null], errors);
      const sent = Number(/^sent (\d+) frames, dropped \d+$/.exec(last)?.[1]);
      assert.ok(sent >= 1, `the last line: ${last}`);
    }
    assert.deepEqual(service.calls(), [createCall('Quillmere Gradient', slot), START, REMOVE, RELEASE]);
    assert.deepEqual(await service.cameras(), []);
  });
});
