// startCamera against the real host under Wine and the stand-in camera
// service: every way a start and a close can go.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync,
} from 'node:fs';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import {
  CameraNotSupportedError,
  HostLostError,
  HostReportedError,
  HostStartError,
  HostTimeoutError,
  QuillmereError,
  RemovalFailedError,
  runDoctor,
  startCamera,
  startFeed,
} from '../index.js';
import {
  build, CLSID, closeUnderWine, createCall, endedByWine, eventually, nodeLauncher, RELEASE, REMOVE, standin, START,
  windowsNode,
} from './wine.js';

const WAIT = { timeout: 120000 };

function options(name, service, more = {}) {
  return { friendlyName: name, clsid: CLSID, hostPath: build.host, launcher: build.launcher,
    env: service.env, readyTimeoutMs: 60000, ...more };
}

function isGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

test('ready, then close removes the camera', WAIT, async () => {
  const service = standin();
  const camera = await startCamera(options('Node Ready Camera', service));
  assert.ok(Number.isInteger(camera.pid) && camera.pid > 0);
  assert.deepEqual(service.calls(), [createCall('Node Ready Camera', CLSID), START]);
  const held = await service.cameras();
  assert.equal(held.length, 1);
  assert.match(held[0], /friendlyName="Node Ready Camera"/);
  let lost = false;
  camera.on('lost', () => { lost = true; });

  const closing = camera.close();
  assert.equal(camera.close(), closing, 'a second close() returns the same promise');
  const byWine = await closing.then(() => false, (error) => {
    if (!endedByWine(error)) throw error;
    return true;
  });
  if (!byWine) assert.deepEqual(await camera.closed, { exitStatus: 0, signal: null });
  assert.deepEqual(service.calls(), [createCall('Node Ready Camera', CLSID), START, REMOVE, RELEASE]);
  assert.deepEqual(await service.cameras(), []);
  assert.equal(lost, false, "close() is no 'lost'");
});

describe('each ERROR status, decoded', () => {
  const cases = [
    ['MFCreateVirtualCamera', 0x80040154, 'REGDB_E_CLASSNOTREG', /no COM class is registered under the CLSID/],
    ['MFCreateVirtualCamera', 0x80070057, 'E_INVALIDARG', /rejected an argument/],
    ['MFCreateVirtualCamera', 0x80070005, 'E_ACCESSDENIED', /refused the request for this user/],
    ['Start', 0x800706be, 'RPC_S_CALL_FAILED', /failed or crashed inside the platform's frame server/],
    ['Start', 0x800401f9, 'CO_E_ERRORINDLL', /cannot use it/],
    ['Start', 0x800711c7, 'ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION', /application control refused/],
    ['Start', 0x8badf00d, null, /see the troubleshooting table in docs\/windows\.md/],
  ];
  for (const [call, status, symbol, meaning] of cases) {
    const hex = `0x${status.toString(16).toUpperCase()}`;
    test(`${call} fails with ${hex}`, WAIT, async () => {
      const service = standin({ [call]: hex });
      const name = `Node Error Camera ${hex}`;
      const error = await startCamera(options(name, service)).then(
        () => assert.fail('started'), (caught) => caught);
      assert.ok(error instanceof HostReportedError, String(error));
      assert.ok(error instanceof QuillmereError);
      assert.equal(error.code, 'ERR_QUILLMERE_HOST_REPORTED');
      assert.equal(error.hresult, status);
      assert.equal(error.hex, hex);
      assert.equal(error.symbol, symbol);
      assert.match(error.message, new RegExp(`ERROR ${hex}`));
      assert.match(error.message, meaning);
      // Rejected only once the host had ended: it cleaned up after itself.
      const calls = service.calls();
      if (call === 'Start') {
        assert.deepEqual(calls, [createCall(name, CLSID), `camera1.Start callback=null -> ${hex}`,
          REMOVE, RELEASE]);
      } else {
        assert.deepEqual(calls, [createCall(name, CLSID, hex)]);
      }
      assert.deepEqual(await service.cameras(), []);
    });
  }
});

// Each host, the folder where the build puts it beside the stand-in, and
// what it does on a system without the camera API. Wine 8 has no
// mfsensorgroup.dll: the loader ends Quillmere.exe with 0xC0000135, which
// wine64 passes on as its low 8 bits; the feed host binds the API itself
// and reports that status on its ERROR line.
const UNSUPPORTED = [
  { what: 'Quillmere.exe', folder: 'build/mingw/tests/camera/', reported: false,
    start: (service) => startCamera(options('Node Unsupported Camera', service, { hostPath: build.noCameraHost })) },
  { what: 'QuillmereFeed.exe', folder: 'build/mingw/tests/feed/feedhost/', reported: true,
    start: (service) => startFeed({ friendlyName: 'Node Unsupported Feed', width: 64, height: 48,
      hostPath: build.feed, launcher: build.launcher, env: service.env, readyTimeoutMs: 60000 }) },
];
for (const { what, folder, reported, start } of UNSUPPORTED) {
  test(`a system without the camera API is "not supported" (${what})`, { ...WAIT, skip: !build.feed && what !== 'Quillmere.exe' }, async () => {
    const service = standin();
    const error = await start(service).then(() => assert.fail('started'), (caught) => caught);
    assert.ok(error instanceof CameraNotSupportedError, String(error));
    assert.equal(error.code, 'ERR_QUILLMERE_NOT_SUPPORTED');
    assert.equal(error.symbol, 'STATUS_DLL_NOT_FOUND');
    if (reported) {
      assert.deepEqual([error.exitStatus, error.hresult], [null, 0xc0000135]);
      assert.ok(error.message.includes(`${what} reported ERROR 0xC0000135 STATUS_DLL_NOT_FOUND)`), error.message);
    } else {
      // On Windows' own Node, the status as Windows reports it.
      const [status, hex] = build.launcher ? [0x35, '0x00000035'] : [0xc0000135, '0xC0000135'];
      assert.deepEqual([error.exitStatus, error.hresult], [status, null]);
      assert.ok(error.message.includes(`${what} ended with ${hex} STATUS_DLL_NOT_FOUND before any line`), error.message);
    }
    assert.match(error.message, /Windows 11 build 22000/);
    // Through wine64, what the status means there, and where the build puts
    // this host beside the stand-in.
    assert.equal(error.message.includes(`under Wine this means mfsensorgroup.dll was not found beside ${what} `) &&
      error.message.endsWith(`the tests put the stand-in camera service's mfsensorgroup.dll there, as in ${folder}`),
    Boolean(build.launcher), error.message);
    assert.deepEqual(service.calls(), []);
  });
}

describe('a launcher that ends before any line', () => {
  const cases = [
    ['exit 3', 'process.stderr.write("launcher says no\\n"); process.exit(3)', 3, 'launcher says no\n'],
    ['exit 0', 'process.exit(0)', 0, ''],
  ];
  // (The not-supported statuses, as wine64 passes them on: statuses.test.js.)
  for (const [name, script, exitStatus, stderr] of cases) {
    test(name, WAIT, async () => {
      const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
        launcher: nodeLauncher(script) }).then(() => assert.fail('started'), (caught) => caught);
      assert.ok(error instanceof HostStartError, String(error));
      assert.equal(error.code, 'ERR_QUILLMERE_START');
      assert.equal(error.exitStatus, exitStatus);
      assert.equal(error.stderr, stderr);
      if (stderr) assert.match(error.message, /launcher says no/);
    });
  }

  test('and leaves its streams to a program of its own', WAIT, async () => {
    // As Wine's services do when the first program in a prefix starts them.
    // Detached, so that on Windows it outlives the launcher as it does here.
    const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host, readyTimeoutMs: 20000,
      launcher: nodeLauncher('const c = require("child_process").spawn(process.execPath, ' +
        '["-e", "setTimeout(() => {}, 60000)"], { stdio: "inherit", detached: true }); ' +
        'console.error(`holder ${c.pid}`); process.exit(3)') }).then(() => assert.fail('started'), (caught) => caught);
    const holder = Number(/holder (\d+)/.exec(error.stderr)?.[1]);
    if (holder) process.kill(holder, 'SIGKILL');
    assert.ok(error instanceof HostStartError, String(error));
    assert.ok(holder, `no program held the streams: ${error.stderr}`);
    assert.equal(error.exitStatus, 3);
  });

  const lines = [
    ['neither READY nor ERROR', 'HELLO'],
    ['an ERROR with trailing text', 'ERROR 0x80004005 x'],
    ['an ERROR of seven digits', 'ERROR 0x8000400'],
  ];
  for (const [name, text] of lines) {
    test(`a line that is ${name}`, WAIT, async () => {
      const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
        launcher: nodeLauncher(`console.log(${JSON.stringify(text)})`) })
        .then(() => assert.fail('started'), (caught) => caught);
      assert.equal(error.constructor, QuillmereError, String(error));
      assert.equal(error.code, 'ERR_QUILLMERE_PROTOCOL');
      assert.ok(error.message.endsWith(JSON.stringify(text)), error.message);
    });
  }
});

// A host waited for: within about its timeout, and not before it. The bound
// above is loose, for a loaded machine, yet far below the 30 s default.
const TIMEOUT_MS = 2000;
const LATE_MS = 10000;

function assertAboutTheTimeout(started) {
  const elapsed = performance.now() - started;
  assert.ok(elapsed >= TIMEOUT_MS - 50 && elapsed < TIMEOUT_MS + LATE_MS, `${elapsed} ms`);
}

test('no line in time: HostTimeoutError, and the host is killed', WAIT, async () => {
  // Stands in for a host that never writes its line.
  const started = performance.now();
  const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
    launcher: nodeLauncher('setInterval(() => {}, 1000)'), readyTimeoutMs: TIMEOUT_MS })
    .then(() => assert.fail('started'), (caught) => caught);
  assertAboutTheTimeout(started);
  assert.ok(error instanceof HostTimeoutError, String(error));
  assert.equal(error.code, 'ERR_QUILLMERE_TIMEOUT');
  assert.equal(error.timeoutMs, TIMEOUT_MS);
  assert.ok(isGone(error.pid), `process ${error.pid} still runs`);
});

test('an ERROR line from a host that never ends: reported, and the host is killed', WAIT, async () => {
  const pidFile = join(mkdtempSync(join(build.scratch, 'node-')), 'pid');
  const started = performance.now();
  const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
    launcher: nodeLauncher(`require('fs').writeFileSync(${JSON.stringify(pidFile)}, String(process.pid)); ` +
      'console.log("ERROR 0x80004005"); setInterval(() => {}, 1000)'),
    readyTimeoutMs: TIMEOUT_MS }).then(() => assert.fail('started'), (caught) => caught);
  assertAboutTheTimeout(started);
  assert.ok(error instanceof HostReportedError, String(error));
  assert.equal(error.hresult, 0x80004005);
  const pid = Number(readFileSync(pidFile, 'utf8'));
  assert.ok(isGone(pid), `process ${pid} still runs`);
});

describe('a host that ended by itself after READY: close() says it was lost', () => {
  for (const exitStatus of [0, 1, 3]) {
    test(`exit ${exitStatus}`, WAIT, async () => {
      const camera = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
        launcher: nodeLauncher(`process.stdout.write('READY\\n', () => process.exit(${exitStatus}))`) });
      assert.deepEqual(await camera.closed, { exitStatus, signal: null });
      const error = await camera.close().then(() => assert.fail('closed'), (caught) => caught);
      assert.equal(error.constructor, HostLostError, String(error));
      assert.equal(error.exitStatus, exitStatus);
    });
  }
});

test('a failed removal: close() rejects with RemovalFailedError', WAIT, async () => {
  const service = standin({ Remove: '0x80070005' });
  const camera = await startCamera(options('Node Stuck Camera', service));
  const error = await camera.close().then(() => assert.fail('closed'), (caught) => caught);
  if (!endedByWine(error)) {
    assert.ok(error instanceof RemovalFailedError, String(error));
    assert.equal(error.code, 'ERR_QUILLMERE_REMOVAL_FAILED');
    assert.equal(error.exitStatus, 1);
    assert.deepEqual(await camera.closed, { exitStatus: 1, signal: null });
  }
  assert.deepEqual(service.calls(), [createCall('Node Stuck Camera', CLSID), START,
    'camera1.Remove -> 0x80070005', RELEASE]);
});

test("the host killed while holding: 'lost', and close() says so", WAIT, async () => {
  const service = standin();
  const camera = await startCamera(options('Node Lost Camera', service));
  const lost = once(camera, 'lost');
  process.kill(camera.pid, 'SIGKILL');
  // Through wine64 the host is the wine64 process itself, ended by the
  // signal; on Windows, Node kills with TerminateProcess and exit status 1.
  const killed = windowsNode ? { exitStatus: 1, signal: null } : { exitStatus: null, signal: 'SIGKILL' };
  assert.deepEqual(await lost, [killed.exitStatus, killed.signal]);
  assert.deepEqual(await camera.closed, killed);
  const error = await camera.close().then(() => assert.fail('closed'), (caught) => caught);
  assert.ok(error instanceof HostLostError, String(error));
  assert.equal(error.exitStatus, killed.exitStatus);
  assert.equal(error.signal, killed.signal);
  assert.deepEqual(service.calls(), [createCall('Node Lost Camera', CLSID), START]);
  assert.ok(await eventually(async () => (await service.cameras()).length === 0), 'the camera outlived its host');
});

describe('a controlling process holding a camera', () => {
  // It reports on its descriptor 3 and then closes that (fixtures/holder.js).
  async function startController(name, service) {
    const holder = fileURLToPath(new URL('./fixtures/holder.js', import.meta.url));
    const controller = spawn(process.execPath, [holder, JSON.stringify(options(name, service))],
      { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
    let report = '';
    let ended = false;
    controller.stdio[3].setEncoding('utf8').on('data', (text) => { report += text; });
    controller.stdio[3].on('end', () => { ended = true; });
    assert.ok(await eventually(() => report.includes('\n'), 60000), 'the controller never reported');
    assert.match(report, /^READY \d+\n$/);
    return { controller, reportEnded: () => ended };
  }

  test('gives its host no handle but the three pipes', WAIT, async () => {
    const service = standin();
    const { controller, reportEnded } = await startController('Node Inheriting Camera', service);
    try {
      // Only a host that holds the report's pipe too could keep it open.
      assert.ok(await eventually(reportEnded, 30000), 'the report did not end while the host ran');
      assert.equal((await service.cameras()).length, 1, 'the camera went before the report ended');
    } finally {
      controller.kill('SIGKILL');
      await once(controller, 'exit');
    }
    assert.ok(await eventually(() => service.calls().length === 4, 30000), service.calls().join('\n'));
  });

  test('killed: the host removes the camera', WAIT, async () => {
    const service = standin();
    const { controller } = await startController('Node Orphaned Camera', service);
    assert.deepEqual(service.calls(), [createCall('Node Orphaned Camera', CLSID), START]);
    assert.equal((await service.cameras()).length, 1);

    controller.kill('SIGKILL');
    await once(controller, 'exit');
    // The host's input ended with the process that held it.
    assert.ok(await eventually(() => service.calls().length === 4, 30000), service.calls().join('\n'));
    assert.deepEqual(service.calls(), [createCall('Node Orphaned Camera', CLSID), START, REMOVE, RELEASE]);
    assert.deepEqual(await service.cameras(), []);
  });
});

describe('arguments arrive unchanged', () => {
  const names = [
    'Front Camera',
    '  spaces around  ',
    'say "cheese"',
    '"',
    'C:\\Cameras\\',
    'back\\\\"slashes\\"',
    '\ttab',
    'Kamera ä € 日本 😀',
    '',
  ];
  for (const name of names) {
    test(JSON.stringify(name), WAIT, async () => {
      const service = standin();
      const camera = await startCamera(options(name, service));
      await closeUnderWine(camera);
      assert.deepEqual(service.calls(), [createCall(name, CLSID), START, REMOVE, RELEASE]);
    });
  }
});

// CreateProcess's limit, 32,767 characters with the terminating null, on the
// host's command line with each argument quoted.
describe('a friendly name as long as the command line holds', () => {
  const room = 32766 - `"${build.host}" "" "${CLSID}"`.length;
  const cases = [
    ['fills it', 'n'.repeat(room), true],
    ['one character more', 'n'.repeat(room + 1), false],
    // Quoted, a backslash before the closing quote doubles, and a quote takes one.
    ['a last backslash counts twice', `${'n'.repeat(room - 1)}\\`, false],
    ['a quote counts twice', `${'n'.repeat(room - 2)}"`, true],
  ];
  for (const [name, friendlyName, fits] of cases) {
    test(name, WAIT, async () => {
      const service = standin();
      const started = startCamera(options(friendlyName, service));
      if (fits) {
        await closeUnderWine(await started);
        assert.deepEqual(service.calls(), [createCall(friendlyName, CLSID), START, REMOVE, RELEASE]);
        return;
      }
      const error = await started.then(() => assert.fail('started'), (caught) => caught);
      assert.ok(error instanceof RangeError, String(error));
      assert.equal(error.message, "the friendly name is too long: the host's command line would be " +
        '32767 characters, and Windows allows 32766');
      assert.deepEqual(service.calls(), []);
    });
  }
});

describe('cannot start', () => {
  for (const [name, hostPath] of [['no host at the path', `${build.scratch}/none.exe`],
    ['a folder at the path', build.scratch]]) {
    test(name, async () => {
      const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath, launcher: build.launcher })
        .then(() => assert.fail('started'), (caught) => caught);
      assert.ok(error instanceof HostStartError, String(error));
      assert.equal(error.message, `no Quillmere.exe at ${resolve(hostPath)}`);
    });
  }

  for (const [name, launcher] of [['a string', '/usr/lib/wine/wine64'], ['an empty list', []]]) {
    test(`a launcher given as ${name}`, async () => {
      const expected = { name: 'TypeError', message: 'launcher must be a non-empty array of strings' };
      await assert.rejects(startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host, launcher }),
        expected);
      await assert.rejects(runDoctor(CLSID, { doctorPath: build.host, launcher }), expected);
    });
  }

  const clsids = [
    ['empty', ''],
    ['unbraced', '5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01'],
    ['short', '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0}'],
    ['with trailing text', '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}x'],
    ['not hex', '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0G}'],
    ['without a hyphen', '{5A4A0A55+8C1B-4E39-A8F1-2B7D2C8E9F01}'],
    ['with a fullwidth digit', '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0\uff11}'],
    ['with a line end', '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}\n'],
  ];
  for (const [name, clsid] of clsids) {
    // The host would pass it on, and only Windows would refuse it.
    test(`a CLSID ${name} is refused before the host starts`, async () => {
      await assert.rejects(startCamera({ friendlyName: 'N', clsid, hostPath: build.host,
        launcher: nodeLauncher('process.exit(9)') }), {
        name: 'TypeError',
        code: 'ERR_INVALID_ARG_VALUE',
        message: `"${clsid}" is not a braced CLSID: pass the media source's CLSID as ` +
          '{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}',
      });
    });
  }

  test('a CLSID in lower case is taken', async () => {
    const error = await startCamera({ friendlyName: 'N', clsid: CLSID.toLowerCase(), hostPath: build.host,
      launcher: nodeLauncher('process.exit(9)') }).then(() => assert.fail('started'), (caught) => caught);
    assert.ok(error instanceof HostStartError, String(error));
    assert.equal(error.exitStatus, 9);
  });

  const noDescriptors = windowsNode
    ? "lists descriptors through Linux's /proc; the host's handles: 'gives its host no handle but the three pipes'"
    : !existsSync('/proc/self/fd') && 'lists descriptors through /proc';
  test('only the three pipes are inherited', { skip: noDescriptors }, async () => {
    // Every descriptor Node opens is closed on exec, this one too: held
    // while the launcher runs, it must not reach it. Node has no way to
    // hold back one that this process was itself handed as inheritable,
    // and passes those on to every child; they are left out here.
    const held = openSync(fileURLToPath(import.meta.url), 'r');
    const handedDown = readdirSync('/proc/self/fd').filter((fd) => {
      let info;
      try {
        info = readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8');
      } catch {
        return false; // the listing's own
      }
      const flags = Number.parseInt(/^flags:\s*([0-7]+)/m.exec(info)[1], 8);
      return Number(fd) > 2 && !(flags & 0o2000000); // no O_CLOEXEC
    });
      // Lists, on standard error, the descriptors open in the launcher, then ends.
      // (A redirection of the loop would open one of the shell's own.)
      const launcher = ['/bin/sh', '-c', 'for fd in $(seq 0 1023); do [ -e /proc/$$/fd/$fd ] && ' +
        'open="$open $fd"; done; echo $open >&2; exit 3', 'sh'];
      try {
        const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host, launcher })
          .then(() => assert.fail('started'), (caught) => caught);
        assert.ok(error instanceof HostStartError, String(error));
        assert.equal(error.exitStatus, 3);
        const seen = error.stderr.split(/\s+/).filter(Boolean);
        assert.deepEqual(seen.filter((fd) => !handedDown.includes(fd)), ['0', '1', '2']);
        assert.ok(!seen.includes(String(held)), `descriptor ${held} reached the launcher`);
      } finally {
        closeSync(held);
      }
    });

  test('a NUL in an argument cannot be passed', async () => {
    const error = await startCamera({ friendlyName: 'Front\0Camera', clsid: CLSID, hostPath: build.host,
      launcher: build.launcher }).then(() => assert.fail('started'), (caught) => caught);
    assert.ok(error instanceof HostStartError, String(error));
    assert.match(error.message, /null bytes/);
  });

  test('no launcher at the path', async () => {
    const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
      launcher: [`${build.scratch}/no-such-launcher`] }).then(() => assert.fail('started'), (caught) => caught);
    assert.ok(error instanceof HostStartError, String(error));
    assert.equal(error.cause.code, 'ENOENT');
  });

  test('no launcher on a system other than Windows', { skip: process.platform === 'win32' && 'Windows runs the host itself' },
    async () => {
      const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host })
        .then(() => assert.fail('started'), (caught) => caught);
      assert.ok(error instanceof HostStartError, String(error));
      assert.match(error.message, new RegExp(`Windows program; on ${process.platform} pass a launcher`));
    });
});
