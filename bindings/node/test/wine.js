// What the tests share: the build's programs, run under Wine with the
// stand-in camera service, and what that service recorded.
import { execFile } from 'node:child_process';
import { appendFileSync, mkdtempSync, readFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** Windows' own Node (here, under Wine): it starts the build's programs itself. */
export const windowsNode = process.platform === 'win32';

// ctest gives Linux paths; Windows' Node under Wine sees the Unix root as Z:.
function fromTest(value) {
  return windowsNode && value.startsWith('/') ? `Z:${value.replaceAll('/', '\\')}` : value;
}

/** A path the test environment gives, as this Node names it; null if unset. */
export function testPath(name) {
  const value = process.env[name];
  return value ? fromTest(value) : null;
}

function required(name) {
  const value = testPath(name);
  if (!value) throw new Error(`${name} is not set: run these tests through ctest`);
  return value;
}

export const build = {
  launcher: !windowsNode && process.env.QUILLMERE_TEST_LAUNCHER ? [process.env.QUILLMERE_TEST_LAUNCHER] : undefined,
  host: required('QUILLMERE_TEST_HOST'),
  noCameraHost: required('QUILLMERE_TEST_NOCAMERA_HOST'),
  standinCameras: required('QUILLMERE_TEST_STANDIN_CAMERAS'),
  scratch: required('QUILLMERE_TEST_SCRATCH'),
  doctor: testPath('QUILLMERE_TEST_DOCTOR'),
  feed: testPath('QUILLMERE_TEST_FEED'),
  // The feed host beside the stand-in camera service, and a consumer of a slot.
  feedHost: testPath('QUILLMERE_TEST_FEED_HOST'),
  feedConsumer: testPath('QUILLMERE_TEST_FEED_CONSUMER'),
};

export const CLSID = '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}';

/** Wine shows the Unix root as drive Z:. */
export function windowsPath(path) {
  return windowsNode ? resolve(path) : `Z:${resolve(path).replaceAll('/', '\\')}`;
}

/**
 * How wine64 can end once the program in it has returned, Wine's doing, not
 * the program's: the server ends it with SIGKILL if its process lingers for a
 * moment, as a heavily loaded machine can make it, and Wine 8 can crash with
 * SIGSEGV in its own signal handling as the process ends (a fault in the
 * program's code is an exception under Wine, never a signal). The program's
 * own exit status is lost then; the stand-in's journal, which each caller
 * checks, still tells how the host ended its camera.
 */
export const WINE_ENDINGS = ['SIGKILL', 'SIGSEGV'];

/**
 * True for a signal that is one of Wine's ends, under Wine. Each is noted, a
 * line in the file that QUILLMERE_WINE_ENDS names, which scripts/test sums up
 * as a run ends, so that a rise in them shows.
 */
export function wineEnded(signal) {
  if (build.launcher === undefined || !WINE_ENDINGS.includes(signal)) return false;
  const notes = process.env.QUILLMERE_WINE_ENDS;
  if (notes) appendFileSync(notes, `${signal} node ${basename(process.argv[1] ?? 'a test')}\n`);
  return true;
}

/** True for a close() that Wine, not the host, ended (see WINE_ENDINGS). */
export function endedByWine(error) {
  return error?.code === 'ERR_QUILLMERE_LOST' && wineEnded(error.signal);
}

/** close(), taking an end by Wine as the host's own; the caller checks the journal. */
export async function closeUnderWine(camera) {
  try {
    await camera.close();
  } catch (error) {
    if (!endedByWine(error)) throw error;
  }
}

/** A fresh journal and cameras folder, and the environment that points the stand-in at them. */
export function standin(statuses = {}) {
  const folder = mkdtempSync(join(build.scratch, 'node-'));
  const journal = join(folder, 'journal');
  const cameras = join(folder, 'cameras');
  const env = Object.fromEntries(Object.entries(process.env).filter(([key]) => !key.startsWith('STANDIN_')));
  env.STANDIN_JOURNAL = windowsPath(journal);
  env.STANDIN_CAMERAS = windowsPath(cameras);
  for (const [call, status] of Object.entries(statuses)) env[`STANDIN_STATUS_${call}`] = status;
  return {
    env,
    /** The calls the stand-in saw, without their thread ids. */
    calls() {
      let text;
      try {
        text = readFileSync(journal, 'latin1');
      } catch (error) {
        if (error.code === 'ENOENT') return [];
        throw error;
      }
      return text.split('\n').filter(Boolean).map((line) => line.slice(line.indexOf(' ') + 1));
    },
    /** The cameras the stand-in service holds now, one line each. */
    async cameras() {
      const [file, args] = build.launcher
        ? [build.launcher[0], [...build.launcher.slice(1), build.standinCameras]]
        : [build.standinCameras, []];
      const { stdout } = await run(file, args, { env, encoding: 'latin1', timeout: 60000 });
      return stdout.split('\n').filter(Boolean);
    },
  };
}

/** A string as the stand-in's journal writes it: printable ASCII as is, all else as \uXXXX. */
export function journalString(text) {
  let out = '';
  for (let i = 0; i < text.length; ++i) {
    const unit = text.charCodeAt(i);
    const plain = unit >= 0x20 && unit < 0x7f && text[i] !== '"' && text[i] !== '\\';
    out += plain ? text[i] : `\\u${unit.toString(16).toUpperCase().padStart(4, '0')}`;
  }
  return `"${out}"`;
}

export function createCall(name, clsid, status = '0x00000000') {
  return `MFCreateVirtualCamera type=0 lifetime=0 access=0 friendlyName=${journalString(name)} ` +
    `sourceId=${journalString(clsid)} categories=null categoryCount=0 virtualCamera=set -> ${status}`;
}

export const START = 'camera1.Start callback=null -> 0x00000000';
export const REMOVE = 'camera1.Remove -> 0x00000000';
export const RELEASE = 'camera1.Release count=0';

/** Polls until check() is true; false if it is not within the bound. */
export async function eventually(check, boundMs = 30000) {
  for (const end = Date.now() + boundMs; Date.now() < end;) {
    if (await check()) return true;
    await new Promise((done) => setTimeout(done, 100));
  }
  return check();
}

/** A launcher that is really this Node running a script, for behaviour Wine cannot show. */
export function nodeLauncher(script) {
  return [process.execPath, '-e', script];
}
