// The floor the host is measured against: the least program that makes the
// host's platform calls in the host's order and reads its input the host's
// way, in 64-byte reads. No argument check beyond the count, no C runtime
// output, no failure reports.
#include <mfapi.h>
#include <objbase.h>

#include "camera/VirtualCameraApi.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return 1;
  IMFVirtualCamera* camera = nullptr;
  if (FAILED(MFCreateVirtualCamera(
          MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
          MFVirtualCameraAccess_CurrentUser, argv[1], argv[2], nullptr, 0, &camera)) ||
      FAILED(camera->Start(nullptr))) {
    return 1;
  }
  DWORD count = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "READY\r\n", 7, &count, nullptr);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  for (;;) {
    if (ReadFile(input, buffer, sizeof buffer, &count, nullptr)) {
      if (count > 0) continue;
      if (GetFileType(input) == FILE_TYPE_PIPE &&
          PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, nullptr)) {
        continue;
      }
      break;
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  const HRESULT removal = camera->Remove();
  camera->Release();
  MFShutdown();
  CoUninitialize();
  return FAILED(removal) ? 1 : 0;
}
