// runDoctor against stand-ins for the doctor: a launcher that is really a
// Node script, answering as the doctor's interface allows and as it must not.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DoctorError, QuillmereError, runDoctor } from '../index.js';
import { build, CLSID, nodeLauncher, windowsNode } from './wine.js';

// Answers with a report whose one check holds the arguments it was given.
const answer = (result, exitStatus) => nodeLauncher(
  `console.log(JSON.stringify({ result: ${JSON.stringify(result)}, checks: [{ id: 'arguments', ` +
  `result: ${JSON.stringify(result)}, detail: JSON.stringify(process.argv.slice(1)), fix: '' }] })); ` +
  `process.exitCode = ${exitStatus};`);

describe('a report is the result, whether or not a check failed', () => {
  for (const [result, exitStatus] of [['ok', 0], ['fail', 1]]) {
    test(`${result}, exit ${exitStatus}`, async () => {
      const report = await runDoctor(CLSID, { doctorPath: build.host, launcher: answer(result, exitStatus) });
      assert.equal(report.result, result);
      assert.deepEqual(report.checks.map((check) => check.id), ['arguments']);
    });
  }
});

describe('what the doctor is given', () => {
  const cases = [
    ['without a name to try', undefined, [CLSID, '--json']],
    ['with a name to try', 'Front "Camera" ä', [CLSID, '--try', 'Front "Camera" ä', '--json']],
  ];
  for (const [name, tryName, expected] of cases) {
    test(name, async () => {
      const report = await runDoctor(CLSID, { tryName, doctorPath: build.host, launcher: answer('ok', 0) });
      assert.deepEqual(JSON.parse(report.checks[0].detail), [build.host, ...expected]);
    });
  }
});

describe('anything else is a DoctorError', () => {
  const cases = [
    ['usage, exit 2', 'console.error("usage: QuillmereDoctor <clsid>"); process.exitCode = 2', /\(exit status 2\): usage: QuillmereDoctor/],
    ['a report with exit 3', 'console.log(JSON.stringify({ result: "ok", checks: [] })); process.exitCode = 3', /\(exit status 3\)/],
    ['no JSON', 'console.log("all good")', /not JSON/],
    ['JSON that is no report', 'console.log("[1, 2]")', /not a report object/],
    ['a report without checks', 'console.log(JSON.stringify({ result: "ok" }))', /not a report object/],
    ['killed by a signal', 'process.kill(process.pid, "SIGKILL")', /signal SIGKILL/,
      windowsNode && 'Windows has no signals: its Node kills with TerminateProcess and exit status 1'],
    ['crashed, 0xC0000005', 'process.exit(0xC0000005)', /\(exit status 0xC0000005\)/,
      !windowsNode && 'a Linux exit status has 8 bits: only Windows\' own Node sees all 32'],
  ];
  for (const [name, script, message, skip = false] of cases) {
    test(name, { skip }, async () => {
      const error = await runDoctor(CLSID, { doctorPath: build.host, launcher: nodeLauncher(script) })
        .then(() => assert.fail('resolved'), (caught) => caught);
      assert.ok(error instanceof DoctorError, String(error));
      assert.ok(error instanceof QuillmereError);
      assert.equal(error.code, 'ERR_QUILLMERE_DOCTOR');
      assert.match(error.message, message);
    });
  }

  test('no result in time: killed', async () => {
    const error = await runDoctor(CLSID, { doctorPath: build.host, launcher: nodeLauncher('setInterval(() => {}, 1000)'),
      timeoutMs: 500 }).then(() => assert.fail('resolved'), (caught) => caught);
    assert.ok(error instanceof DoctorError, String(error));
    assert.match(error.message, /no result within 500 ms and was killed/);
    assert.equal(error.signal, 'SIGKILL');
  });

  test('no doctor at the path', async () => {
    const error = await runDoctor(CLSID, { doctorPath: `${build.scratch}/QuillmereDoctor.exe`, launcher: build.launcher })
      .then(() => assert.fail('resolved'), (caught) => caught);
    assert.ok(error instanceof DoctorError, String(error));
    assert.match(error.message, /no QuillmereDoctor\.exe at /);
  });

  test('no launcher at the path', async () => {
    const error = await runDoctor(CLSID, { doctorPath: build.host, launcher: [`${build.scratch}/no-such-launcher`] })
      .then(() => assert.fail('resolved'), (caught) => caught);
    assert.ok(error instanceof DoctorError, String(error));
    assert.equal(error.cause.code, 'ENOENT');
  });
});
