#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "HostProcess.h"
#include "Journal.h"

// How much of the platform a run stands in for. Each layout is a folder
// beside the driver holding a copy of the host and the stand-in DLLs.
enum class Platform {
  // The system's COM and Media Foundation; only the camera service is ours.
  CameraService,
  // COM runtime, Media Foundation and camera service all stood in. Needs Wine:
  // Windows always loads its own ole32.
  Everything,
  // Nothing stood in, and no camera API beside the host: a system without
  // it. Wine has none; Windows 11 would use its own.
  NoCameraApi,
};

using Statuses = std::vector<std::pair<std::wstring, HRESULT>>;

bool IsWine();
// The driver's own folder, with a trailing backslash.
std::wstring DriverFolder();
bool CanStandIn(Platform platform);
std::wstring HostExecutable(Platform platform);
// A launch of the host in the platform's layout, journaling to the journal,
// each named call returning the status given for it.
HostLaunch SimulatedLaunch(Platform platform, const TempJournal& journal,
                           std::vector<std::wstring> arguments, const Statuses& statuses = {});
