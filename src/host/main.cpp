#include "camera/VirtualCameraSession.h"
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

  VirtualCameraSession session;
  HRESULT status = session.StartPlatform();
  if (FAILED(status)) return ReportFailure(status);

  status = session.CreateCamera(argv[1], argv[2]);
  if (FAILED(status)) {
    const int exitStatus = ReportFailure(status);
    session.StopPlatform();
    return exitStatus;
  }

  status = session.StartCamera();
  if (FAILED(status)) {
    // The report carries the start's status, whatever the removal returns.
    session.RemoveCamera();
    session.ReleaseCamera();
    const int exitStatus = ReportFailure(status);
    session.StopPlatform();
    return exitStatus;
  }

  AnnounceReady();
  HoldUntilInputEnds();

  const HRESULT removal = session.RemoveCamera();
  session.ReleaseCamera();
  session.StopPlatform();
  return FAILED(removal) ? 1 : 0;
}
