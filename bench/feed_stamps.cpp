// The feed host's frame stamps, for the benchmark's build of it: into the
// log in the section named by QUILLMERE_FEED_STAMPS, which the benchmark
// creates; none when it names nothing.
#include <windows.h>

#include "feed/host/FrameStamps.h"

namespace feed {
namespace {

FrameStampLog* log = nullptr;
INIT_ONCE opened = INIT_ONCE_STATIC_INIT;
// The reading thread's alone.
LONGLONG readBegan = 0;
UINT32 reads = 0;

BOOL CALLBACK OpenLog(PINIT_ONCE, void*, void**) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"QUILLMERE_FEED_STAMPS", name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  const HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
  if (!section) return TRUE;
  // The view keeps the section until the process ends.
  log = static_cast<FrameStampLog*>(
      MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(FrameStampLog)));
  CloseHandle(section);
  return TRUE;
}

}  // namespace

void StampFrame(FrameStage stage, const BYTE* frame, UINT32 detail) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (stage == FrameStage::ReadBegan) {
    readBegan = now.QuadPart;
    ++reads;
    return;
  }
  InitOnceExecuteOnce(&opened, OpenLog, nullptr, nullptr);
  if (!log) return;
  const LONG index = InterlockedIncrement(&log->taken) - 1;
  FrameStamp& stamp = log->stamps[static_cast<UINT32>(index) % kFrameStampCount];
  stamp = {now.QuadPart, 0, static_cast<UINT32>(stage), detail, frame ? frame[0] : 0u, 0};
  if (stage == FrameStage::Read) {
    stamp.began = readBegan;
    stamp.reads = reads;
    reads = 0;
  }
}

}  // namespace feed
