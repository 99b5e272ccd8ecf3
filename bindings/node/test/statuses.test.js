// The statuses the package names are the troubleshooting table's, with its meanings.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { CameraNotSupportedError, HostReportedError, startCamera } from '../index.js';
import { build, CLSID, nodeLauncher, windowsNode } from './wine.js';

const readme = readFileSync(new URL('../../../docs/windows.md', import.meta.url), 'utf8');
const reported = [...readme.matchAll(/^\| `ERROR 0x([0-9A-F]{8})` \| [^|]* \| `(\w+)`: ([^|]*?) \|$/gm)];
const notSupported = [...readme.matchAll(/^\| exit 0x([0-9A-F]{8}), no line \| [^|]* \| `(\w+)`:/gm)];

test('the Windows guide has the tables', () => {
  assert.ok(reported.length >= 5, `${reported.length} ERROR rows`);
  assert.equal(notSupported.length, 2);
});

for (const [, status, symbol, meaning] of reported) {
  test(`troubleshooting row ${symbol}`, () => {
    const error = new HostReportedError(Number.parseInt(status, 16));
    assert.equal(error.symbol, symbol);
    assert.equal(error.message, `the host reported ERROR 0x${status} (${symbol}): ${meaning}`);
  });
}

// Through wine64 a status arrives as its low 8 bits; on Windows, Node sees
// all 32. A launcher that exits with either is what the package sees of the
// host's loader failing.
describe('not-supported rows', () => {
  for (const [, status, symbol] of notSupported) {
    const full = Number.parseInt(status, 16);
    const cases = [
      ['as wine64 passes it on', full & 0xff, false],
      ['in full, as Windows reports it', full,
        !windowsNode && 'a Linux exit status has 8 bits: only Windows\' own Node sees all 32'],
    ];
    for (const [how, exitStatus, skip] of cases) {
      test(`${symbol}, ${how}`, { skip }, async () => {
        const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
          launcher: nodeLauncher(`process.exit(${exitStatus})`) })
          .then(() => assert.fail('started'), (caught) => caught);
        assert.ok(error instanceof CameraNotSupportedError, String(error));
        assert.equal(error.symbol, symbol);
        assert.equal(error.exitStatus, exitStatus);
        assert.match(error.message, new RegExp(`ended with 0x${exitStatus.toString(16).padStart(8, '0')} ${symbol}`, 'i'));
      });
    }
  }
});
