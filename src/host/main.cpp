#include "camera/VirtualCameraLifecycle.h"
#include "host/ControlChannel.h"

#ifdef __MINGW32__
// The arguments are a friendly name and a CLSID, never file patterns: keep
// the runtime from expanding wildcards, whatever its build default.
extern "C" {
int _dowildcard = 0;
}
#endif

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    PrintUsage();
    return 2;
  }
  // Imported at load time, as the control protocol states: where the system
  // lacks the camera API, the loader refuses the host before it runs.
  return RunVirtualCamera(MFCreateVirtualCamera, argv[1], argv[2], ReportFailure, [] {
    AnnounceReady();
    HoldUntilInputEnds();
  });
}
