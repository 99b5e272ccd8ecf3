// A camera that shows this program's own frames, through the feed's C++
// client: 1280x720 BGRA at 30 frames a second, a colour that sweeps through
// the hues, until Ctrl+C or the seconds given have passed.
//   QuillmereFeedExample [seconds]
// QuillmereFeed.exe must be beside it. Build it with the client's sources
// alone: FeedExample.cpp, sdk/src/*.cpp, and sdk/include on the include path.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "quillmere/FeedCamera.h"

namespace {

constexpr UINT32 kFps = 30;

volatile LONG stopRequested = 0;

BOOL WINAPI OnControl(DWORD) {
  InterlockedExchange(&stopRequested, 1);
  return TRUE;
}

// Every pixel one colour, at `hue` degrees round the colour wheel.
void Fill(std::vector<BYTE>& frame, unsigned hue) {
  const unsigned sector = hue / 60 % 6, rise = (hue % 60) * 255 / 60, fall = 255 - rise;
  const BYTE rgb[6][3] = {{255, static_cast<BYTE>(rise), 0}, {static_cast<BYTE>(fall), 255, 0},
                          {0, 255, static_cast<BYTE>(rise)}, {0, static_cast<BYTE>(fall), 255},
                          {static_cast<BYTE>(rise), 0, 255}, {255, 0, static_cast<BYTE>(fall)}};
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = rgb[sector][2];
    frame[i + 1] = rgb[sector][1];
    frame[i + 2] = rgb[sector][0];
    frame[i + 3] = 255;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const ULONGLONG seconds = argc > 1 ? wcstoul(argv[1], nullptr, 10) : 0;  // 0: until Ctrl+C
  SetConsoleCtrlHandler(OnControl, TRUE);

  quillmere::FeedCamera camera;
  quillmere::FeedOptions options;
  options.friendlyName = L"Quillmere Example";
  options.width = 1280;
  options.height = 720;
  options.fps = kFps;
  options.onStreaming = [](bool streaming) {
    printf(streaming ? "streaming\n" : "idle\n");
    fflush(stdout);
  };
  const HRESULT hr = camera.Start(options);
  if (FAILED(hr)) {
    printf("cannot start the feed: 0x%08lX: %ls\n", static_cast<unsigned long>(hr),
           camera.LastError().c_str());
    return 1;
  }
  printf("camera in slot %ls\n", camera.Clsid());
  fflush(stdout);

  std::vector<BYTE> frame(camera.FrameBytes());
  for (ULONGLONG n = 0; !stopRequested; ++n) {
    if (seconds && n >= seconds * kFps) break;
    // On a fixed schedule from the first frame: a late frame does not delay the rest.
    camera.SleepUntilNextFrame();
    Fill(frame, static_cast<unsigned>(n * 4 % 360));
    // False is a drop while the feed host runs, and the end once it has gone.
    if (!camera.Send(frame.data(), frame.size()) && !camera.HostRunning()) break;
  }
  const int status = camera.Close();
  printf("sent %llu frames, %llu dropped; the feed host exited %d\n",
         static_cast<unsigned long long>(camera.FramesSent()),
         static_cast<unsigned long long>(camera.FramesDropped()), status);
  if (status != 0) printf("%ls\n", camera.LastError().c_str());
  return status == 0 ? 0 : 1;
}
