// A camera that shows a moving colour gradient at 30 fps. Open the camera
// "Quillmere Gradient" in any app: this prints when a consumer starts and
// stops, and draws only while one watches.
//   node feed.mjs [seconds]          (default: until Ctrl+C)
// Elsewhere than on Windows, QUILLMERE_LAUNCHER names the program that runs
// Windows programs, such as Wine's wine64, and QUILLMERE_FEED_HOST the feed
// host to run. In place, from this repository on Linux after the build
// (node_modules/quillmere here links to bindings/node; no npm needed):
//   WINEPREFIX=$PWD/build/mingw/wine QUILLMERE_LAUNCHER=/usr/lib/wine/wine64 QUILLMERE_FEED_HOST=build/mingw/tests/feed/feedhost/QuillmereFeed.exe node examples/node/feed.mjs 10
import { startFeed } from 'quillmere';

const width = 640;
const height = 360;
const fps = 30;
const seconds = Number(process.argv[2] || Infinity);

const camera = await startFeed({
  friendlyName: 'Quillmere Gradient',
  width,
  height,
  format: 'bgra',
  fps,
  ...(process.env.QUILLMERE_FEED_HOST && { hostPath: process.env.QUILLMERE_FEED_HOST }),
  ...(process.env.QUILLMERE_LAUNCHER && { launcher: [process.env.QUILLMERE_LAUNCHER] }),
});
console.log(`camera ready, slot ${camera.clsid}`);
camera.on('streaming', ({ width: w, height: h, fps: rate, subtype }) => {
  console.log(`a consumer started: ${w}x${h}@${rate} ${subtype}`);
});
camera.on('idle', () => console.log('the last consumer stopped'));
camera.on('lost', (exitStatus, signal) => {
  console.error(`the feed host ended (${signal ?? exitStatus})`);
  process.exit(1);
});

// B, G, R, A a pixel, rows packed: blue across, green down, red moving in time.
const frame = Buffer.alloc(width * height * 4);
function draw(index) {
  const red = (index * 4) & 0xff;
  for (let y = 0, at = 0; y < height; ++y) {
    const green = Math.floor((y * 255) / (height - 1));
    for (let x = 0; x < width; ++x, at += 4) {
      frame[at] = Math.floor((x * 255) / (width - 1));
      frame[at + 1] = green;
      frame[at + 2] = (red + x) & 0xff;
      frame[at + 3] = 255;
    }
  }
}

// nextFrame() keeps each frame's time on a fixed schedule, so lateness never adds up.
let drawing = true;
async function drawFrames() {
  for (let index = 0; drawing; ++index) {
    if (camera.streaming) {
      draw(index);
      camera.send(frame); // false: the previous frame is still going; this one is skipped
    }
    await camera.nextFrame();
  }
}
const drawn = drawFrames();

// Once, by Ctrl+C or at the time given, whichever comes first.
let limit;
async function stop() {
  drawing = false;
  clearTimeout(limit);
  process.off('SIGINT', stop);
  await drawn;
  await camera.close();
  console.log(`sent ${camera.framesSent} frames, dropped ${camera.framesDropped}`);
}
process.once('SIGINT', stop);
if (Number.isFinite(seconds)) limit = setTimeout(stop, seconds * 1000);
