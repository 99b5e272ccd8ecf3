import { EventEmitter } from 'node:events';

/** The host executable shipped in this package. */
export declare const hostPath: string;
/** The diagnostic tool shipped in this package, where the build had it. */
export declare const doctorPath: string;

export interface StartCameraOptions {
  /** The name users see (the platform appends its own suffix). */
  friendlyName: string;
  /**
   * The media source's CLSID in braces, `{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}`;
   * one of another form is a TypeError (code `ERR_INVALID_ARG_VALUE`), before
   * anything starts.
   */
  clsid: string;
  /** Defaults to the Quillmere.exe in this package. */
  hostPath?: string;
  /** How long to wait for the host's status line; default 30000. */
  readyTimeoutMs?: number;
  /**
   * Put before the host's path, for example `['/usr/lib/wine/wine64']` to run
   * the host under Wine. Required on systems other than Windows.
   */
  launcher?: readonly string[];
  /** The host's environment; default `process.env`. */
  env?: NodeJS.ProcessEnv;
}

/** How the host ended: an exit status, or the signal that ended it. */
export interface HostExit {
  exitStatus: number | null;
  signal: NodeJS.Signals | null;
}

export declare class Camera extends EventEmitter {
  protected constructor();
  /** The host's process id; with a launcher, the launcher's. */
  readonly pid: number;
  /** Settles when the host has ended, for whatever reason. Never rejects. */
  readonly closed: Promise<HostExit>;
  /**
   * Closes the host's input and resolves once the host has removed the
   * camera and exited 0. Rejects with RemovalFailedError on exit status 1 and
   * HostLostError if the host ended otherwise. Every call returns the same
   * promise.
   */
  close(): Promise<void>;

  /** The host ended without close(). */
  on(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  once(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  off(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  addListener(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  removeListener(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  emit(event: 'lost', exitStatus: number | null, signal: NodeJS.Signals | null): boolean;
}

/** Starts the host; resolves once it has written READY. */
export declare function startCamera(options: StartCameraOptions): Promise<Camera>;

export interface DoctorOptions {
  /** Also try a camera with this friendly name (`--try`). */
  tryName?: string;
  /** Defaults to the QuillmereDoctor.exe in this package. */
  doctorPath?: string;
  launcher?: readonly string[];
  /** Default 60000; the doctor is killed after it. */
  timeoutMs?: number;
  env?: NodeJS.ProcessEnv;
}

export type CheckResult = 'ok' | 'warn' | 'fail' | 'skipped';

export interface DoctorCheck {
  id: string;
  result: CheckResult;
  detail?: string;
  fix?: string;
  [key: string]: unknown;
}

export interface DoctorReport {
  result: 'ok' | 'fail';
  checks: DoctorCheck[];
  [key: string]: unknown;
}

/** Runs QuillmereDoctor; resolves with its report whether or not a check failed. */
export declare function runDoctor(clsid: string, options?: DoctorOptions): Promise<DoctorReport>;

export declare class QuillmereError extends Error {
  readonly code: string;
}

/** The host wrote `ERROR 0xXXXXXXXX`. */
export declare class HostReportedError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_HOST_REPORTED';
  /** The status as an unsigned number, for example 0x80040154. */
  readonly hresult: number;
  /** For example `"0x80040154"`. */
  readonly hex: string;
  /** For example `"REGDB_E_CLASSNOTREG"`; null when not known. */
  readonly symbol: string | null;
}

/**
 * No camera API here: the host ended with 0xC0000135 or 0xC0000139 before any
 * line, or the feed host reported one of them on its ERROR line.
 */
export declare class CameraNotSupportedError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_NOT_SUPPORTED';
  /**
   * The loader's refusal, as seen: the full status on Windows, its low 8 bits
   * through a launcher such as wine64. Null when the host reported it instead.
   */
  readonly exitStatus: number | null;
  /** The status the feed host reported on its ERROR line, or null. */
  readonly hresult: number | null;
  readonly symbol: 'STATUS_DLL_NOT_FOUND' | 'STATUS_ENTRYPOINT_NOT_FOUND';
}

/** No status line in time; the host was killed. */
export declare class HostTimeoutError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_TIMEOUT';
  readonly timeoutMs: number;
  readonly pid: number;
}

/** The host could not be started, or ended before its status line. */
export declare class HostStartError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_START';
  readonly exitStatus: number | null;
  readonly signal: NodeJS.Signals | null;
  readonly stderr: string;
}

/** close(): the host exited 1, having failed to remove the camera. */
export declare class RemovalFailedError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_REMOVAL_FAILED';
  readonly exitStatus: 1;
}

/** close(): the host had ended by itself, or ended other than with 0 or 1. */
export declare class HostLostError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_LOST';
  readonly exitStatus: number | null;
  readonly signal: NodeJS.Signals | null;
}

/** runDoctor(): the doctor could not run, or gave no report. */
export declare class DoctorError extends QuillmereError {
  readonly code: 'ERR_QUILLMERE_DOCTOR';
  readonly exitStatus: number | null;
  readonly signal: NodeJS.Signals | null;
  readonly stdout: string;
  readonly stderr: string;
}

/** The feed host shipped in this package. */
export declare const feedHostPath: string;

/** The feed host's input formats; each name gives the byte order in memory. */
export type FeedFormat = 'bgra' | 'rgba' | 'bgr24' | 'rgb24' | 'gray' | 'i420' | 'nv12' | 'yuy2';
export declare const feedFormats: readonly FeedFormat[];
/** The largest width or height, 7680. */
export declare const maxFeedSize: number;
/** The highest rate, 120 frames a second. */
export declare const maxFeedFps: number;
/** The rate when none is given, 30 frames a second. */
export declare const defaultFeedFps: number;
/** The longest friendly name for startFeed, 4096 UTF-16 code units. */
export declare const maxFriendlyNameLength: number;
/** Bytes in one frame, rows packed; throws as startFeed's checks do. */
export declare function frameSize(format: FeedFormat, width: number, height: number): number;

export interface StartFeedOptions {
  /** Non-empty, no NUL, at most maxFriendlyNameLength UTF-16 code units. */
  friendlyName: string;
  /** 1 to 7680; even for i420, nv12 and yuy2. */
  width: number;
  /** 1 to 7680; even for i420, nv12 and yuy2. */
  height: number;
  /** Default 'bgra'. */
  format?: FeedFormat;
  /** The feed's rate in frames a second, a whole number from 1 to 120; default 30. */
  fps?: number;
  /** Defaults to the QuillmereFeed.exe in this package. */
  hostPath?: string;
  /** How long to wait for the host's status line; default 30000. */
  readyTimeoutMs?: number;
  launcher?: readonly string[];
  env?: NodeJS.ProcessEnv;
}

/** The format a consumer chose, as the feed host reports it. */
export interface FeedStreaming {
  width: number;
  height: number;
  /** Frames a second: the feed's rate, or 30, whichever the consumer chose. */
  fps: number;
  /** 'NV12' or 'YUY2'. */
  subtype: string;
}

/** A frame: exactly frameSize bytes. */
export type FeedFrame = Buffer | NodeJS.TypedArray | DataView | ArrayBuffer | SharedArrayBuffer;

export declare class FeedCamera extends Camera {
  private constructor();
  /** The slot's CLSID, from the host's READY line. */
  readonly clsid: string;
  readonly format: FeedFormat;
  readonly width: number;
  readonly height: number;
  /** The rate the feed was started at, in frames a second. */
  readonly fps: number;
  /** Bytes in one frame. */
  readonly frameSize: number;
  /** Frames send() has taken. */
  readonly framesSent: number;
  /** Frames send() has dropped because the previous one was still being written. */
  readonly framesDropped: number;
  /** What a consumer streams now; null when none does, or once the host has ended. */
  readonly streaming: FeedStreaming | null;
  /**
   * Copies the frame and starts writing it: true. False, counting a drop,
   * while the previous frame is still being written. Never waits. Throws a
   * RangeError on a wrong length, and a QuillmereError with code
   * 'ERR_QUILLMERE_CLOSED' once close() was called or the host has ended.
   */
  send(frame: FeedFrame): boolean;
  /**
   * Resolves when the next frame is due at fps: one interval after the
   * first call, then one interval after the deadline before, so that late
   * frames do not add up. A call more than an interval late resolves at
   * once and skips the frames missed.
   */
  nextFrame(): Promise<void>;

  on(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  on(event: 'streaming', listener: (streaming: FeedStreaming) => void): this;
  on(event: 'idle', listener: () => void): this;
  once(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  once(event: 'streaming', listener: (streaming: FeedStreaming) => void): this;
  once(event: 'idle', listener: () => void): this;
  off(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  off(event: 'streaming', listener: (streaming: FeedStreaming) => void): this;
  off(event: 'idle', listener: () => void): this;
  addListener(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  addListener(event: 'streaming', listener: (streaming: FeedStreaming) => void): this;
  addListener(event: 'idle', listener: () => void): this;
  removeListener(event: 'lost', listener: (exitStatus: number | null, signal: NodeJS.Signals | null) => void): this;
  removeListener(event: 'streaming', listener: (streaming: FeedStreaming) => void): this;
  removeListener(event: 'idle', listener: () => void): this;
  emit(event: 'lost', exitStatus: number | null, signal: NodeJS.Signals | null): boolean;
  emit(event: 'streaming', streaming: FeedStreaming): boolean;
  emit(event: 'idle'): boolean;
}

/**
 * Starts the feed host; resolves once it has written READY {clsid}. Rejects
 * as startCamera does, and with a TypeError or RangeError, before anything
 * is started, on a bad argument.
 */
export declare function startFeed(options: StartFeedOptions): Promise<FeedCamera>;
