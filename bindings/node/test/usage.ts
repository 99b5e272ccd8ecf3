// Type-checked, never run: how an app uses the package, and uses the
// declarations must reject.
import {
  CameraNotSupportedError,
  FeedCamera,
  FeedFormat,
  feedFormats,
  feedHostPath,
  FeedStreaming,
  frameSize,
  HostExit,
  HostReportedError,
  QuillmereError,
  RemovalFailedError,
  runDoctor,
  startCamera,
  startFeed,
} from 'quillmere';

export async function holdCamera(): Promise<number | null> {
  const camera = await startCamera({ friendlyName: 'Front Camera', clsid: '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}' });
  camera.on('lost', (exitStatus: number | null, signal: NodeJS.Signals | null) => {
    console.log(`camera lost: ${exitStatus ?? signal}`);
  });
  const pid: number = camera.pid;
  await camera.close();
  const exit: HostExit = await camera.closed;
  return exit.exitStatus ?? pid;
}

export async function underWine(): Promise<void> {
  const camera = await startCamera({
    friendlyName: 'Test Camera',
    clsid: '{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}',
    hostPath: 'build/mingw/tests/camera/Quillmere.exe',
    readyTimeoutMs: 60000,
    launcher: ['/usr/lib/wine/wine64'],
    env: { ...process.env, WINEDEBUG: '-all' },
  });
  await camera.close();
}

export async function explain(): Promise<string> {
  try {
    await holdCamera();
    return 'held';
  } catch (error) {
    if (error instanceof HostReportedError) {
      const status: number = error.hresult;
      const symbol: string | null = error.symbol;
      return `${error.hex} ${symbol ?? '?'} ${status}`;
    }
    if (error instanceof CameraNotSupportedError) return error.symbol;
    if (error instanceof RemovalFailedError) return String(error.exitStatus);
    if (error instanceof QuillmereError) return error.code;
    throw error;
  }
}

export async function diagnose(): Promise<string[]> {
  const report = await runDoctor('{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}', { tryName: 'Front Camera' });
  const result: 'ok' | 'fail' = report.result;
  return [result, ...report.checks.map((check) => `${check.id}: ${check.result}`)];
}

export async function misuse(): Promise<void> {
  // @ts-expect-error the CLSID is required
  await startCamera({ friendlyName: 'Front Camera' });
  // @ts-expect-error the launcher is an array, not a command line
  await startCamera({ friendlyName: 'A', clsid: '{}', launcher: '/usr/lib/wine/wine64' });
  const camera = await startCamera({ friendlyName: 'A', clsid: '{}' });
  // @ts-expect-error the exit status is a number or null, never a string
  camera.on('lost', (exitStatus: string) => exitStatus);
  // @ts-expect-error pid is read-only
  camera.pid = 1;
  // @ts-expect-error cameras come from startCamera only
  new (await import('quillmere')).Camera();
  // @ts-expect-error check results are a closed set
  const unknown: 'maybe' = (await runDoctor('{}')).checks[0].result;
  void unknown;
}

export async function feed(): Promise<number> {
  const camera: FeedCamera = await startFeed({ friendlyName: 'Effects Camera', width: 1280, height: 720, fps: 60 });
  const frame = new Uint8Array(frameSize('bgra', 1280, 720));
  camera.on('streaming', ({ width, height, fps, subtype }: FeedStreaming) => console.log(width, height, fps, subtype));
  camera.on('idle', () => console.log('idle'));
  await camera.nextFrame();
  const rate: number = camera.fps;
  const taken: boolean = camera.send(frame);
  camera.send(frame.buffer);
  camera.send(Buffer.from(frame));
  const slot: string = camera.clsid;
  const state: FeedStreaming | null = camera.streaming;
  await camera.close();
  const format: FeedFormat = feedFormats[0];
  void slot; void state; void format; void feedHostPath; void rate;
  return taken ? camera.framesSent : camera.framesDropped;
}

export async function feedMisuse(): Promise<void> {
  // @ts-expect-error the size is required
  await startFeed({ friendlyName: 'A' });
  // @ts-expect-error a rate is a number
  await startFeed({ friendlyName: 'A', width: 2, height: 2, fps: '60' });
  // @ts-expect-error formats are a closed set
  await startFeed({ friendlyName: 'A', width: 2, height: 2, format: 'argb' });
  const camera = await startFeed({ friendlyName: 'A', width: 2, height: 2, format: 'gray' });
  // @ts-expect-error a frame is binary, not a string
  camera.send('....');
  // @ts-expect-error the counters are read-only
  camera.framesSent = 0;
  // @ts-expect-error the rate is the feed's, fixed at the start
  camera.fps = 60;
  // @ts-expect-error 'idle' carries nothing
  camera.on('idle', (state: FeedStreaming) => state);
}
