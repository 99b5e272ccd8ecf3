// The live trial: a camera made as the host makes it, started, and asked
// for its media source's formats. The camera is removed, shut down and
// released on every path, so it never outlives the trial.
#pragma once

#include <string>
#include <vector>

#include "doctor/CameraApiBinding.h"
#include "doctor/Check.h"

// trial-create, trial-start, trial-media-source and trial-formats.
std::vector<CheckResult> RunTrial(const CameraApiBinding& api, const std::wstring& friendlyName,
                                  const std::wstring& clsid);
