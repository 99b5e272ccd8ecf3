// What `npm pack` ships: the module, its declarations, the build's own
// executables and media sources, and the installer include; and that the
// package runs its own host by default.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import {
  build, CLSID, closeUnderWine, createCall, RELEASE, REMOVE, standin, START, testPath, windowsNode,
} from './wine.js';

const run = promisify(execFile);
const packageFolder = fileURLToPath(new URL('..', import.meta.url));
const npm = process.env.QUILLMERE_TEST_NPM || 'npm';
const builtHost = testPath('QUILLMERE_TEST_BUILT_HOST');
const standinDll = testPath('QUILLMERE_TEST_STANDIN_DLL');

// With the stand-in camera service beside it, a package's host is a whole
// host layout: started without a hostPath, it is the one that runs.
async function runsItsOwnHost(folder, name) {
  copyFileSync(standinDll, join(folder, 'bin/mfsensorgroup.dll'));
  const packaged = await import(pathToFileURL(join(folder, 'index.js')).href);
  assert.equal(packaged.hostPath, join(folder, 'bin/Quillmere.exe'));
  const service = standin();
  const camera = await packaged.startCamera({ friendlyName: name, clsid: CLSID,
    launcher: build.launcher, env: service.env, readyTimeoutMs: 60000 });
  await closeUnderWine(camera);
  assert.deepEqual(service.calls(), [createCall(name, CLSID), START, REMOVE, RELEASE]);
}

test('npm pack holds the executable, the module and the declarations', {
  timeout: 180000,
  skip: windowsNode && "npm and tar are Linux programs here, which Windows' Node cannot start",
}, async () => {
  const folder = mkdtempSync(join(build.scratch, 'npm-pack-'));
  const { stdout } = await run(npm, ['pack', '--json', '--pack-destination', folder], { cwd: packageFolder });
  const [packed] = JSON.parse(stdout);
  const { version } = JSON.parse(readFileSync(join(packageFolder, 'package.json'), 'utf8'));
  assert.equal(version, process.env.QUILLMERE_TEST_VERSION, "the package's version is the project's");
  assert.equal(packed.filename, `quillmere-${version}.tgz`);
  const expected = ['LICENSE', 'README.md', 'bin/Quillmere.exe', 'feed.js', 'index.d.ts', 'index.js', 'pacing.js',
    'package.json',
    'nsis/quillmere-sources.nsh'];
  // Each file the build made, byte for byte: [path in the package, built file].
  const built = [['bin/Quillmere.exe', builtHost], ['bin/QuillmereDoctor.exe', build.doctor],
    ['bin/QuillmereFeed.exe', build.feed], ['bin/QuillmereFeedSource.dll', build.feedSource],
    ['bin/QuillmereTestPattern.dll', build.testPattern]].filter(([, path]) => path);
  expected.push(...built.map(([name]) => name).filter((name) => !expected.includes(name)));
  assert.deepEqual(packed.files.map((file) => file.path).sort(), expected.sort());

  await run('tar', ['-xzf', join(folder, packed.filename), '-C', folder]);
  const unpacked = join(folder, 'package');
  for (const [name, path] of built) {
    assert.ok(readFileSync(join(unpacked, name)).equals(readFileSync(path)), `the packed ${name} is the build's`);
  }

  await runsItsOwnHost(unpacked, 'Node Packed Camera');
});

test("the package's files run its own host by default, on Windows' own Node", {
  timeout: 180000,
  skip: !windowsNode && 'here the npm pack test runs the packed package',
}, async () => {
  // Laid out as the package's files, without npm to pack them.
  const folder = mkdtempSync(join(build.scratch, 'windows-package-'));
  mkdirSync(join(folder, 'bin'));
  for (const file of ['index.js', 'feed.js', 'pacing.js', 'package.json']) {
    copyFileSync(join(packageFolder, file), join(folder, file));
  }
  copyFileSync(builtHost, join(folder, 'bin/Quillmere.exe'));
  await runsItsOwnHost(folder, 'Node Windows Package Camera');
});
