// The live trial: a camera made as the host makes it, started, and asked
// for its media source's formats. The camera is removed, shut down and
// released on every path, so it never outlives the trial. The camera's
// name is the one given with kTrialSuffix added, so that it is never a
// camera a host holds.
#pragma once

#include <mfidl.h>

#include <string>
#include <vector>

#include "doctor/CameraApiBinding.h"
#include "doctor/Check.h"
#include "doctor/PlatformStartup.h"

constexpr wchar_t kTrialSuffix[] = L" (Quillmere doctor)";

// The name the trial's camera is created with.
std::wstring TrialCameraName(const std::wstring& friendlyName);

// trial-create, trial-start, trial-media-source and trial-formats; and
// trial-interrupted when Ctrl-C or the console's closing came during it.
// COM and Media Foundation as the platform start-up left them: a failed
// start-up fails trial-create.
std::vector<CheckResult> RunTrial(const CameraApiBinding& api, const PlatformStartup& platform,
                                  const std::wstring& friendlyName, const std::wstring& clsid);

// A failed call as a check's result: the call, the status and its fix.
CheckResult Failed(const char* id, const std::wstring& call, HRESULT status);
// Each stream's media types as the check `id`, or the first failure.
CheckResult ListFormats(const char* id, IMFPresentationDescriptor* presentation);
// "NV12 1280x720 30 fps".
std::wstring DescribeType(IMFMediaType* type);
// Removes, shuts down and releases a trial's camera; a failed removal is
// added to the last result.
void RemoveTrialCamera(IMFVirtualCamera* camera, std::vector<CheckResult>* results);
