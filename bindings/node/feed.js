// The feed: a camera that shows the app's own frames, written one after
// another to the standard input of QuillmereFeed.exe. index.js hands in the
// host machinery it shares with startCamera, so that this module needs no
// import of it (a cycle that would leave Camera undefined here).
import { fileURLToPath } from 'node:url';

import { FramePacer } from './pacing.js';

/** The feed host shipped in this package. */
export const feedHostPath = fileURLToPath(new URL('./bin/QuillmereFeed.exe', import.meta.url));

// Bytes per frame of each input format the feed host takes: rows packed,
// chroma planes (or pairs) at half resolution for the YUV formats.
const frameBytes = {
  bgra: (w, h) => w * h * 4,
  rgba: (w, h) => w * h * 4,
  bgr24: (w, h) => w * h * 3,
  rgb24: (w, h) => w * h * 3,
  gray: (w, h) => w * h,
  i420: (w, h) => (w * h * 3) / 2,
  nv12: (w, h) => (w * h * 3) / 2,
  yuy2: (w, h) => w * h * 2,
};
const yuvFormats = new Set(['i420', 'nv12', 'yuy2']);

/** The formats startFeed takes, by name. */
export const feedFormats = Object.freeze(Object.keys(frameBytes));
/** The largest width or height the feed host takes. */
export const maxFeedSize = 7680;
/** The highest rate the feed host takes, in frames a second. */
export const maxFeedFps = 120;
/** The feed's rate when none is given, and a STREAMING line's without one. */
export const defaultFeedFps = 30;
// The name goes on the host's command line, at most 32,767 UTF-16 units with
// the program's path; quoting can double it. This leaves room for a long path.
/** The longest friendly name, in UTF-16 code units. */
export const maxFriendlyNameLength = 4096;

/** The size in bytes of one frame; throws as startFeed's checks do. */
export function frameSize(format, width, height) {
  checkFormat(format, width, height);
  return frameBytes[format](width, height);
}

function checkFormat(format, width, height) {
  if (typeof format !== 'string') throw new TypeError('format must be a string');
  if (!Object.hasOwn(frameBytes, format)) {
    throw new RangeError(`unknown format ${JSON.stringify(format)}: use one of ${feedFormats.join(', ')}`);
  }
  for (const [name, value] of [['width', width], ['height', height]]) {
    if (!Number.isInteger(value)) throw new TypeError(`${name} must be an integer`);
    if (value < 1 || value > maxFeedSize) {
      throw new RangeError(`${name} must be from 1 to ${maxFeedSize}; it is ${value}`);
    }
    if (yuvFormats.has(format) && value % 2 !== 0) {
      throw new RangeError(`${name} must be even for ${format}; it is ${value}`);
    }
  }
}

function checkFps(fps) {
  if (!Number.isInteger(fps)) throw new TypeError('fps must be an integer');
  if (fps < 1 || fps > maxFeedFps) throw new RangeError(`fps must be from 1 to ${maxFeedFps}; it is ${fps}`);
}

function checkFriendlyName(friendlyName) {
  if (typeof friendlyName !== 'string') throw new TypeError('friendlyName must be a string');
  if (friendlyName.length === 0) throw new RangeError('friendlyName must not be empty');
  if (friendlyName.includes('\0')) throw new RangeError('friendlyName must not contain NUL');
  if (friendlyName.length > maxFriendlyNameLength) {
    throw new RangeError(`friendlyName must be at most ${maxFriendlyNameLength} UTF-16 code units; ` +
      `it is ${friendlyName.length}`);
  }
}

// The bytes of a frame as a Buffer over the caller's memory, without a copy.
function bytesOf(frame) {
  if (Buffer.isBuffer(frame)) return frame;
  if (ArrayBuffer.isView(frame)) return Buffer.from(frame.buffer, frame.byteOffset, frame.byteLength);
  if (frame instanceof ArrayBuffer || frame instanceof SharedArrayBuffer) return Buffer.from(frame);
  throw new TypeError('a frame must be a Buffer, a TypedArray, a DataView or an ArrayBuffer');
}

const readyLine = /^READY (\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})$/;
// A feed host of the release before rates writes no @<fps>: its types were all at 30.
const streamingLine = /^STREAMING (\d+)x(\d+)(?:@(\d+))? (\S+)$/;

export function feedApi({ Camera, runHost, hostLine, QuillmereError }) {
  class FeedCamera extends Camera {
    #stdin;
    #frame;
    #writing = false;
    #ended = null;
    #pacer;

    /** @internal Made by startFeed once the feed host has written READY {clsid}. */
    constructor(child, exited, { clsid, format, width, height, fps }) {
      // Marked ended before the camera's own 'lost' is emitted, so that a
      // listener sees streaming null and send() refusing.
      let self;
      super(child, exited.then((exit) => {
        self.#ended ??= `the feed host has ended (${exit.signal ? `signal ${exit.signal}` : `exit status ${exit.exitStatus}`})`;
        self.streaming = null;
        return exit;
      }));
      self = this;
      this.#stdin = child.stdin;
      this.clsid = clsid;
      this.format = format;
      this.width = width;
      this.height = height;
      this.fps = fps;
      this.#pacer = new FramePacer(fps);
      this.frameSize = frameBytes[format](width, height);
      // The one frame this camera holds: the caller's is copied in, so that
      // the caller may reuse its own buffer as soon as send() returns.
      this.#frame = Buffer.allocUnsafeSlow(this.frameSize);
      this.framesSent = 0;
      this.framesDropped = 0;
      this.streaming = null;
    }

    send(frame) {
      const bytes = bytesOf(frame);
      if (bytes.length !== this.frameSize) {
        throw new RangeError(`a ${this.width}x${this.height} ${this.format} frame is ${this.frameSize} bytes; ` +
          `this one is ${bytes.length}`);
      }
      if (this.#ended) throw new QuillmereError(`cannot send: ${this.#ended}`, 'ERR_QUILLMERE_CLOSED');
      if (this.#writing) {
        this.framesDropped += 1;
        return false;
      }
      bytes.copy(this.#frame);
      this.#writing = true;
      // Done, or failed because the host has gone: either way the frame is
      // no longer held. The stream's own error is already handled.
      this.#stdin.write(this.#frame, () => { this.#writing = false; });
      this.framesSent += 1;
      return true;
    }

    nextFrame() {
      return this.#pacer.next();
    }

    close() {
      this.#ended ??= 'the feed has been closed';
      return super.close();
    }

    [hostLine](line) {
      const streaming = streamingLine.exec(line);
      if (streaming) {
        this.streaming = {
          width: Number(streaming[1]),
          height: Number(streaming[2]),
          fps: streaming[3] === undefined ? defaultFeedFps : Number(streaming[3]),
          subtype: streaming[4],
        };
        this.emit('streaming', this.streaming);
      } else if (line === 'IDLE' && this.streaming !== null) {
        this.streaming = null;
        this.emit('idle');
      }
    }
  }

  /**
   * Starts QuillmereFeed.exe and resolves with its FeedCamera once the host
   * has written READY {clsid}. Rejects as startCamera does, and at once,
   * with nothing started, on a bad argument.
   */
  function startFeed({
    friendlyName,
    width,
    height,
    format = 'bgra',
    fps = defaultFeedFps,
    hostPath: program = feedHostPath,
    readyTimeoutMs = 30000,
    launcher,
    env = process.env,
  } = {}) {
    return new Promise((resolvePromise) => {
      checkFriendlyName(friendlyName);
      checkFormat(format, width, height);
      checkFps(fps);
      resolvePromise(runHost({
        program,
        what: 'QuillmereFeed.exe',
        args: [friendlyName, format, `${width}x${height}@${fps}`],
        readyTimeoutMs,
        launcher,
        env,
        accept(line, child, exited) {
          const ready = readyLine.exec(line);
          return ready && new FeedCamera(child, exited, { clsid: ready[1], format, width, height, fps });
        },
      }));
    });
  }

  return { FeedCamera, startFeed };
}
