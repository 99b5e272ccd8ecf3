// runDoctor with the build's own QuillmereDoctor.exe under Wine, where the
// build has one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { runDoctor } from '../index.js';
import { build, CLSID, standin } from './wine.js';

const CHECK_RESULTS = ['ok', 'warn', 'fail', 'skipped'];

for (const tryName of [undefined, 'Node Doctor Camera']) {
  test(`the build's doctor reports (${tryName ? '--try' : 'no --try'})`, {
    skip: !build.doctor && 'no QuillmereDoctor in this build',
    timeout: 120000,
  }, async () => {
    const report = await runDoctor(CLSID, { tryName, doctorPath: build.doctor, launcher: build.launcher,
      env: standin().env });
    assert.ok(['ok', 'fail'].includes(report.result), JSON.stringify(report));
    assert.ok(report.checks.length > 0, JSON.stringify(report));
    for (const check of report.checks) {
      assert.equal(typeof check.id, 'string', JSON.stringify(check));
      assert.ok(CHECK_RESULTS.includes(check.result), JSON.stringify(check));
    }
    assert.equal(report.result === 'fail', report.checks.some((check) => check.result === 'fail'),
      JSON.stringify(report));
  });
}
