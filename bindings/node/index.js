// Runs Quillmere.exe for an app: one virtual camera that lives exactly as
// long as the host's standard input stays open, which is as long as this
// process keeps it open, or lives.
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { statSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { feedApi } from './feed.js';

export {
  defaultFeedFps, feedFormats, feedHostPath, frameSize, maxFeedFps, maxFeedSize, maxFriendlyNameLength,
} from './feed.js';

/** The host executable shipped in this package. */
export const hostPath = fileURLToPath(new URL('./bin/Quillmere.exe', import.meta.url));
/** The diagnostic tool shipped in this package, where the build had it. */
export const doctorPath = fileURLToPath(new URL('./bin/QuillmereDoctor.exe', import.meta.url));

// What the loader reports when the system lacks the camera API: the DLL is
// missing, or (before build 22000) its MFCreateVirtualCamera export is. The
// feed host binds the API itself and reports the same statuses on its
// ERROR line.
const notSupportedStatuses = new Map([
  [0xc0000135, 'STATUS_DLL_NOT_FOUND'],
  [0xc0000139, 'STATUS_ENTRYPOINT_NOT_FOUND'],
]);

// Statuses the host reports, with the README's troubleshooting meaning.
const knownStatuses = new Map([
  [0x80040154, ['REGDB_E_CLASSNOTREG', 'no COM class is registered under the CLSID you passed; register the media source (for the frame server, machine-wide) or check the CLSID']],
  [0x80070005, ['E_ACCESSDENIED', 'the platform refused the request for this user']],
  [0x800706be, ['RPC_S_CALL_FAILED', "the remote call failed; the media source failed or crashed inside the platform's frame server. Test the source itself"]],
  [0x80070057, ['E_INVALIDARG', 'the platform rejected an argument, the friendly name or the source identifier']],
  [0x80010106, ['RPC_E_CHANGED_MODE', 'COM was already set up differently on the thread. Cannot happen in this host, which joins the multithreaded apartment first on its own thread']],
  [0x800401f9, ['CO_E_ERRORINDLL', "COM found the media source's DLL but cannot use it: wrong architecture, a failed dependency or a missing export"]],
  [0x800711c7, ['ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION', "application control refused to load an unsigned or untrusted file: sign the media source's DLL, or allow it in the policy"]],
  [0x800401f8, ['CO_E_DLLNOTFOUND', "the media source's registered DLL cannot be found"]],
  [0x80040111, ['CLASS_E_CLASSNOTAVAILABLE', 'the registered DLL does not serve that CLSID']],
  [0x8007000e, ['E_OUTOFMEMORY', 'out of memory']],
  [0x80004005, ['E_FAIL', 'unspecified failure']],
  [0x800700e7, ['ERROR_PIPE_BUSY', 'all eight feed slots are taken: another feed must end first']],
]);

const hex = (status) => `0x${status.toString(16).toUpperCase().padStart(8, '0')}`;

export class QuillmereError extends Error {
  constructor(message, code = 'ERR_QUILLMERE', options = undefined) {
    super(message, options);
    this.name = new.target.name;
    this.code = code;
  }
}

/** The host wrote ERROR 0xXXXXXXXX: a start-up step failed with that status. */
export class HostReportedError extends QuillmereError {
  constructor(hresult) {
    const known = knownStatuses.get(hresult);
    const symbol = known ? known[0] : null;
    const meaning = known ? known[1] : 'see the troubleshooting table in docs/windows.md';
    super(`the host reported ERROR ${hex(hresult)}${symbol ? ` (${symbol})` : ''}: ${meaning}`,
      'ERR_QUILLMERE_HOST_REPORTED');
    this.hresult = hresult;
    this.hex = hex(hresult);
    this.symbol = symbol;
  }
}

// What "not supported" means through a launcher, where Wine is the usual one,
// and where the build puts each host beside the stand-in.
const standinFolders = { 'Quillmere.exe': 'build/mingw/tests/camera/', 'QuillmereFeed.exe': 'build/mingw/tests/feed/feedhost/' };
function underWine(program) {
  return `under Wine this means mfsensorgroup.dll was not found beside ${program} ` +
    '(Wine 8 has none of its own); the tests put the stand-in camera service\'s mfsensorgroup.dll ' +
    `there, as in ${standinFolders[program]}`;
}

/**
 * No camera API on this system: the loader refused the host before any line
 * (exitStatus), or the feed host found none and reported the loader's status
 * on its ERROR line (hresult, and exitStatus null).
 */
export class CameraNotSupportedError extends QuillmereError {
  constructor(exitStatus, symbol, launched = false, program = 'Quillmere.exe', { reported = false } = {}) {
    super('virtual cameras are not supported here: the camera API needs Windows 11 build 22000 ' +
      `or later (${program} ${reported ? `reported ERROR ${hex(exitStatus)}` : `ended with ${hex(exitStatus)}`} ` +
      `${symbol}${reported ? '' : ' before any line'})` +
      // A feed host that found the DLL but not the function says so itself.
      (launched && (!reported || symbol === 'STATUS_DLL_NOT_FOUND') ? `; ${underWine(program)}` : ''),
      'ERR_QUILLMERE_NOT_SUPPORTED');
    this.exitStatus = reported ? null : exitStatus;
    this.hresult = reported ? exitStatus : null;
    this.symbol = symbol;
  }
}

export class HostTimeoutError extends QuillmereError {
  constructor(timeoutMs, pid) {
    super(`no status line from the host within ${timeoutMs} ms; the host (process ${pid}) was killed`,
      'ERR_QUILLMERE_TIMEOUT');
    this.timeoutMs = timeoutMs;
    this.pid = pid;
  }
}

export class HostStartError extends QuillmereError {
  constructor(message, { cause, exitStatus = null, signal = null, stderr = '' } = {}) {
    super(message, 'ERR_QUILLMERE_START', cause ? { cause } : undefined);
    this.exitStatus = exitStatus;
    this.signal = signal;
    this.stderr = stderr;
  }
}

/** The host's input was closed, but removing the camera failed (exit status 1). */
export class RemovalFailedError extends QuillmereError {
  constructor() {
    super('the host could not remove the camera (exit status 1); it released it anyway',
      'ERR_QUILLMERE_REMOVAL_FAILED');
    this.exitStatus = 1;
  }
}

/** The host ended other than by close(), or with a status close() cannot explain. */
export class HostLostError extends QuillmereError {
  constructor({ exitStatus, signal }) {
    super(`the host ended while holding the camera (${describeExit(exitStatus, signal)})`,
      'ERR_QUILLMERE_LOST');
    this.exitStatus = exitStatus;
    this.signal = signal;
  }
}

export class DoctorError extends QuillmereError {
  constructor(message, { cause, exitStatus = null, signal = null, stdout = '', stderr = '' } = {}) {
    super(message, 'ERR_QUILLMERE_DOCTOR', cause ? { cause } : undefined);
    this.exitStatus = exitStatus;
    this.signal = signal;
    this.stdout = stdout;
    this.stderr = stderr;
  }
}

function describeExit(exitStatus, signal) {
  if (signal) return `signal ${signal}`;
  // Windows' own statuses read best in hex, a program's small ones as they are.
  return `exit status ${exitStatus > 0xffff ? hex(exitStatus) : exitStatus}`;
}

// Node on Windows reports a process's exit code as the full 32-bit status.
// Through a launcher such as Wine's loader on Linux, the status is the
// launcher's: wine64 passes on only the low 8 bits of the host's.
function notSupported(exitStatus, launched) {
  for (const [status, symbol] of notSupportedStatuses) {
    if (exitStatus === status || (launched && exitStatus === (status & 0xff))) return symbol;
  }
  return null;
}

// The command that runs a program: on Windows the program itself, by full
// path; elsewhere a launcher must run it.
function command(program, args, launcher) {
  if (launcher === undefined || launcher === null) {
    if (process.platform !== 'win32') {
      throw new HostStartError(`${program} is a Windows program; on ${process.platform} pass ` +
        "a launcher, such as the full path of Wine's wine64 loader");
    }
    return [program, args];
  }
  if (!Array.isArray(launcher) || launcher.length === 0) {
    throw new TypeError('launcher must be a non-empty array of strings');
  }
  return [launcher[0], [...launcher.slice(1), program, ...args]];
}

// CreateProcess takes a command line of at most 32,767 characters with its
// terminating null. The host's is its path, the name and the CLSID, counted
// as quoted by the platform's rules (in UTF-16 units, as JavaScript's are),
// which is never shorter than what Node or wine64 builds.
const maxCommandLine = 32766;
function quoted(argument) {
  return `"${argument.replace(/(\\*)("|$)/g, (_, slashes, end) => slashes + slashes + (end ? '\\"' : ''))}"`;
}
function checkCommandLine(path, args) {
  const length = [path, ...args].map(quoted).join(' ').length;
  if (length > maxCommandLine) {
    throw new RangeError(`the friendly name is too long: the host's command line would be ${length} ` +
      `characters, and Windows allows ${maxCommandLine}`);
  }
}

// The host passes any text on, and only Windows refuses one of another form:
// refused here first, in the doctor's words.
function checkClsid(clsid) {
  if (/^\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}$/.test(clsid)) return;
  const error = new TypeError(`"${clsid}" is not a braced CLSID: pass the media source's CLSID as ` +
    '{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}');
  error.code = 'ERR_INVALID_ARG_VALUE';
  throw error;
}

// A launcher cannot tell a missing program from other failures (wine64 exits
// 53 for it, as for a missing DLL), so the file is checked first.
function checkProgram(path, what) {
  try {
    if (statSync(path).isFile()) return;
  } catch {
    // Reported below, as for a folder.
  }
  throw new HostStartError(`no ${what} at ${path}`);
}

// What a stream says, kept for error messages; a chatty launcher cannot make
// it grow without bound.
// Something the program started may hold its streams open after it has
// ended (under Wine, the first program in a prefix starts Wine's own
// services with them). Once it has ended, what is left to read is given a
// moment, then let go, so that it cannot keep this process alive.
function releaseWhenEnded(child) {
  child.on('exit', () => {
    setTimeout(() => {
      child.stdin.destroy();
      child.stdout.destroy();
      child.stderr.destroy();
    }, 1000).unref();
  });
}

function collect(stream, limit = 1 << 20) {
  const chunks = [];
  let size = 0;
  stream.on('data', (chunk) => {
    if (size >= limit) return;
    chunks.push(chunk);
    size += chunk.length;
  });
  stream.on('error', () => {});
  return () => Buffer.concat(chunks).subarray(0, limit).toString('utf8');
}

export class Camera extends EventEmitter {
  #child;
  #closing = null;
  #exit = null;

  /** @internal Made by startCamera once the host has written READY. */
  constructor(child, exited) {
    super();
    this.#child = child;
    this.pid = child.pid;
    this.closed = exited.then((exit) => {
      this.#exit = exit;
      if (!this.#closing) this.emit('lost', exit.exitStatus, exit.signal);
      return exit;
    });
  }

  close() {
    if (this.#closing) return this.#closing;
    const lostAlready = this.#exit !== null;
    // Ending the host's input is the one way to end its camera.
    this.#child.stdin.destroy();
    this.#closing = this.closed.then((exit) => {
      if (!lostAlready && exit.signal === null) {
        if (exit.exitStatus === 0) return;
        if (exit.exitStatus === 1) throw new RemovalFailedError();
      }
      throw new HostLostError(exit);
    });
    return this.#closing;
  }
}

/**
 * Starts the host and resolves with its Camera once the host has written
 * READY. Rejects with a QuillmereError subclass otherwise.
 */
export function startCamera({
  friendlyName,
  clsid,
  hostPath: program = hostPath,
  readyTimeoutMs = 30000,
  launcher,
  env = process.env,
} = {}) {
  return new Promise((resolvePromise) => {
    if (typeof friendlyName !== 'string' || typeof clsid !== 'string') {
      throw new TypeError('friendlyName and clsid must be strings');
    }
    checkClsid(clsid);
    resolvePromise(runHost({
      program, what: 'Quillmere.exe', args: [friendlyName, clsid], readyTimeoutMs, launcher, env,
      accept: (line, child, exited) => line === 'READY' && new Camera(child, exited),
    }));
  });
}

// Lines a host writes after its status line go to the camera's method of
// this name, where it has one.
const hostLine = Symbol('hostLine');

// Starts a host and resolves with what accept() makes of its status line
// (false: not a line this host writes), or rejects as startCamera documents.
function runHost({ program, what, args: hostArgs, readyTimeoutMs, launcher, env, accept }) {
  return new Promise((resolvePromise, reject) => {
    const path = resolve(program);
    checkCommandLine(path, hostArgs);
    const [file, args] = command(path, hostArgs, launcher);
    checkProgram(path, what);
    const launched = launcher !== undefined && launcher !== null;

    let child;
    try {
      // On Windows, Node puts a child that is not detached in a job that
      // kills it when this process ends: the host would die holding the
      // camera instead of seeing its input end and removing it.
      child = spawn(file, args, { stdio: 'pipe', windowsHide: true, detached: process.platform === 'win32', env });
    } catch (cause) {
      throw new HostStartError(`cannot start ${file}: ${cause.message}`, { cause });
    }
    child.stdin.on('error', () => {}); // the host may be gone before we close it
    releaseWhenEnded(child);
    const stderr = collect(child.stderr);
    const exited = new Promise((done) => {
      child.on('exit', (exitStatus, signal) =>
        done({ exitStatus: exitStatus === null ? null : exitStatus >>> 0, signal }));
    });

    let settled = false;
    const settle = (outcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      outcome();
    };
    // A failure is reported once the host has ended, so that the caller never
    // sees an error while a host it started still runs.
    const failWhenEnded = (error) => {
      clearTimeout(timer);
      timer = setTimeout(() => child.kill('SIGKILL'), readyTimeoutMs);
      exited.then(() => settle(() => reject(error)));
    };

    let timedOut = false;
    let timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
      exited.then(() => settle(() => reject(new HostTimeoutError(readyTimeoutMs, child.pid))));
    }, readyTimeoutMs);

    child.on('error', (cause) => {
      if (child.pid === undefined) {
        settle(() => reject(new HostStartError(`cannot start ${file}: ${cause.message}`, { cause })));
      }
    });

    let output = Buffer.alloc(0);
    let line = null;
    let later = null;
    let deferred = false;
    const readLines = () => {
      for (let end; (end = output.indexOf(0x0a)) >= 0;) {
        const text = output.subarray(0, end).toString('latin1').replace(/\r$/, '');
        output = output.subarray(end + 1);
        if (line === null) {
          line = text;
          status(line);
          if (later) {
            // The rest is read once the caller has its camera and has had
            // the chance to listen.
            deferred = true;
            setImmediate(() => { deferred = false; readLines(); });
          }
          return;
        }
        later(text);
      }
      // A line never ended cannot make the buffer grow without bound.
      if (output.length > 65536) output = Buffer.alloc(0);
    };
    child.stdout.on('error', () => {});
    child.stdout.on('data', (chunk) => {
      if (line !== null && !later) return; // nothing else is read; drained so the pipe never fills
      output = Buffer.concat([output, chunk]);
      if (!deferred) readLines();
    });
    const status = (first) => {
      const error = /^ERROR 0x([0-9A-F]{8})$/.exec(first);
      const made = !error && accept(first, child, exited);
      if (made) {
        if (typeof made[hostLine] === 'function') later = (text) => made[hostLine](text);
        settle(() => resolvePromise(made));
      } else if (error) {
        const reported = Number.parseInt(error[1], 16);
        const symbol = notSupportedStatuses.get(reported);
        failWhenEnded(symbol
          ? new CameraNotSupportedError(reported, symbol, launched, what, { reported: true })
          : new HostReportedError(reported));
      } else {
        // A host that wrote some other line may hold a camera nobody will
        // use: ending its input ends it, as close() would.
        child.stdin.destroy();
        failWhenEnded(new QuillmereError(`unexpected status line from the host: ${JSON.stringify(first)}`,
          'ERR_QUILLMERE_PROTOCOL'));
      }
    };

    // Ended with no line at all: streams and process are both done.
    child.on('close', (exitStatus, signal) => {
      if (line !== null || timedOut || child.pid === undefined) return;
      const status = exitStatus === null ? null : exitStatus >>> 0;
      const symbol = status === null ? null : notSupported(status, launched);
      settle(() => reject(symbol
        ? new CameraNotSupportedError(status, symbol, launched, what)
        : new HostStartError(`the host ended before its status line (${describeExit(status, signal)})` +
            (stderr() ? `: ${stderr().trim()}` : ''), { exitStatus: status, signal, stderr: stderr() })));
    });
  });
}

/**
 * Runs QuillmereDoctor for a media source's CLSID and resolves with its
 * parsed JSON report, whether or not a check failed.
 */
export function runDoctor(clsid, {
  tryName,
  doctorPath: program = doctorPath,
  launcher,
  timeoutMs = 60000,
  env = process.env,
} = {}) {
  return new Promise((resolvePromise, reject) => {
    if (typeof clsid !== 'string') throw new TypeError('clsid must be a string');
    const path = resolve(program);
    const doctorArgs = [clsid, ...(tryName === undefined ? [] : ['--try', tryName]), '--json'];
    let file;
    let args;
    try {
      [file, args] = command(path, doctorArgs, launcher);
      checkProgram(path, 'QuillmereDoctor.exe');
    } catch (error) {
      throw error instanceof HostStartError ? new DoctorError(error.message) : error;
    }

    let child;
    try {
      child = spawn(file, args, { stdio: 'pipe', windowsHide: true, env });
    } catch (cause) {
      throw new DoctorError(`cannot start ${file}: ${cause.message}`, { cause });
    }
    child.stdin.on('error', () => {});
    child.stdin.end();
    releaseWhenEnded(child);
    const stdout = collect(child.stdout);
    const stderr = collect(child.stderr);
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('error', (cause) => {
      if (child.pid !== undefined) return;
      clearTimeout(timer);
      reject(new DoctorError(`cannot start ${file}: ${cause.message}`, { cause }));
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (child.pid === undefined) return;
      const exitStatus = code === null ? null : code >>> 0;
      const details = { exitStatus, signal, stdout: stdout(), stderr: stderr() };
      if (timedOut) {
        reject(new DoctorError(`the doctor gave no result within ${timeoutMs} ms and was killed`, details));
        return;
      }
      if (exitStatus !== 0 && exitStatus !== 1) {
        reject(new DoctorError(`the doctor failed (${describeExit(exitStatus, signal)})` +
          (details.stderr ? `: ${details.stderr.trim()}` : ''), details));
        return;
      }
      let report;
      try {
        report = JSON.parse(details.stdout);
      } catch (cause) {
        reject(new DoctorError(`the doctor's output is not JSON: ${cause.message}`, { ...details, cause }));
        return;
      }
      if (report === null || typeof report !== 'object' || Array.isArray(report) ||
          !Array.isArray(report.checks)) {
        reject(new DoctorError("the doctor's output is not a report object", details));
        return;
      }
      resolvePromise(report);
    });
  });
}

export const { FeedCamera, startFeed } = feedApi({ Camera, runHost, hostLine, QuillmereError });
