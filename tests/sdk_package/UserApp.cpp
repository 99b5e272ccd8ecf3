// A user's program over Quillmere::FeedCamera: starts a 320x240 camera, sends
// frames for a second at 30 a second, closes it, and says what happened.
// Exit 0 only when the camera started and the feed host ended cleanly.
#include <windows.h>
#include <stdio.h>

#include <vector>

#include "quillmere/FeedCamera.h"

int main() {
  quillmere::FeedCamera camera;
  quillmere::FeedOptions options;
  options.friendlyName = L"Package User";
  options.width = 320;
  options.height = 240;
  const HRESULT hr = camera.Start(options);
  if (FAILED(hr)) {
    printf("cannot start the feed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  printf("camera in slot %ls\n", camera.Clsid());
  std::vector<BYTE> frame(camera.FrameBytes(), 0x80);
  for (int n = 0; n < 30; ++n) {
    camera.Send(frame.data(), frame.size());
    Sleep(33);
  }
  const int status = camera.Close();
  printf("sent %llu frames; the feed host exited %d\n",
         static_cast<unsigned long long>(camera.FramesSent()), status);
  return status == 0 && camera.FramesSent() > 0 ? 0 : 1;
}
