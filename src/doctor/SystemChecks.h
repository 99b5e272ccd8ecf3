// The checks of the system itself, whatever the source: Windows' build, the
// camera API, whether software cameras may be used, and the frame server.
#pragma once

#include "doctor/CameraApiBinding.h"
#include "doctor/Check.h"
#include "doctor/FrameServerAccount.h"
#include "doctor/PlatformStartup.h"

CheckResult CheckWindowsBuild();
// Loads the API into api for the checks and the trial that follow.
CheckResult CheckCameraApi(CameraApiBinding* api);
// Asks the API only once the platform has started; fails when it did not.
CheckResult CheckCameraTypeSupported(const CameraApiBinding& api, const PlatformStartup& platform);
// The service's start type and state, and the configuration read for it.
CheckResult CheckFrameServerService(const FrameServerConfig& config);
