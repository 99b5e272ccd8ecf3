// One run of the Node package's send() for feed_send.py: 1080p BGRA frames
// at the given rate, the feed's, paced by nextFrame(); prints what was
// taken and this process's CPU.
//   node feed_send.mjs '{"fps":30,"seconds":10,"hostPath":...,"launcher":[...]}'
import { startFeed } from '../bindings/node/index.js';

const { fps, seconds, hostPath, launcher } = JSON.parse(process.argv[2]);
const camera = await startFeed({ friendlyName: 'Quillmere Send Bench', width: 1920, height: 1080,
  fps, hostPath, launcher, readyTimeoutMs: 60000 });
const frame = Buffer.alloc(camera.frameSize, 0x80);
const cpu = process.cpuUsage();
const began = performance.now();
const total = Math.round(fps * seconds);
for (let index = 0; index < total; ++index) {
  camera.send(frame);
  await camera.nextFrame();
}
const elapsed = (performance.now() - began) / 1000;
const used = process.cpuUsage(cpu);
const result = { taken: camera.framesSent, dropped: camera.framesDropped, seconds: elapsed,
  cpu: (used.user + used.system) / 1e6 };
await camera.close();
console.log(JSON.stringify(result));
