// The feed trial (--try-feed): the whole feed, as a user's app would see
// it. The doctor serves a slot as the feed host does, with the feed host's
// own code (the slot claim, the consumer server, the mailbox and the
// conversion), keeps a camera for it, sends known frames (TestFrames.h),
// and opens the camera as an app does: the media source the platform hands
// out for it, which on Windows the frame server serves from its own
// process. It pulls samples for about two seconds, says what came, and
// removes the camera and frees the slot on every path, Ctrl-C included.
#pragma once

#include <string>
#include <vector>

#include "doctor/CameraApiBinding.h"
#include "doctor/Check.h"
#include "doctor/PlatformStartup.h"

// feed-registration (FeedRegistration.cpp): the eight slots' classes,
// machine-wide, all at one DLL. `clsid` is the first registered slot's, for
// the source checks, or empty when none is.
CheckResult CheckFeedRegistration(std::wstring* clsid);

// feed-slot, feed-camera, feed-media-source, feed-formats, feed-attach,
// feed-frames, feed-colours, feed-rate and feed-latency; and
// feed-interrupted when Ctrl-C cut the trial short.
std::vector<CheckResult> RunFeedTrial(const CameraApiBinding& api, const PlatformStartup& platform,
                                      bool registered);

// The name the feed trial's camera is created with.
std::wstring FeedTrialCameraName();
