// The statuses the package names are the troubleshooting table's, with its meanings.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { CameraNotSupportedError, HostReportedError, startCamera } from '../index.js';
import { build, CLSID, nodeLauncher } from './wine.js';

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

// Through wine64 a status arrives as its low 8 bits: a launcher that exits
// with them is what the package sees of the host's loader failing.
for (const [, status, symbol] of notSupported) {
  test(`not-supported row ${symbol}, as wine64 passes it on`, async () => {
    const low = Number.parseInt(status, 16) & 0xff;
    const error = await startCamera({ friendlyName: 'N', clsid: CLSID, hostPath: build.host,
      launcher: nodeLauncher(`process.exit(${low})`) }).then(() => assert.fail('started'), (caught) => caught);
    assert.ok(error instanceof CameraNotSupportedError, String(error));
    assert.equal(error.symbol, symbol);
    assert.equal(error.exitStatus, low);
  });
}
