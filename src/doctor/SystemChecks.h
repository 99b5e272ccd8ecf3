// The checks of the system itself, whatever the source: Windows' build, the
// camera API, whether software cameras may be used, and the frame server.
#pragma once

#include "doctor/CameraApiBinding.h"
#include "doctor/Check.h"

CheckResult CheckWindowsBuild();
// Loads the API into api for the checks and the trial that follow.
CheckResult CheckCameraApi(CameraApiBinding* api);
CheckResult CheckCameraTypeSupported(const CameraApiBinding& api);
CheckResult CheckFrameServerService();
