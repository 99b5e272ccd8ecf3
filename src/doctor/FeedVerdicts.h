// The feed trial's samples as figures, and the verdicts on them:
// feed-frames, feed-colours, feed-rate and feed-latency. Apart from the
// pull, so that each verdict is tested on figures, the ones the stand-in
// cannot produce among them.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "doctor/Check.h"
#include "doctor/TestFrames.h"

constexpr char kFeedFrames[] = "feed-frames";
constexpr char kFeedColours[] = "feed-colours";
constexpr char kFeedRate[] = "feed-rate";
constexpr char kFeedLatency[] = "feed-latency";

struct FeedPull {
  DWORD samples = 0;
  DWORD own = 0;
  DWORD slateBefore = 0;  // before the first own frame
  DWORD slateAfter = 0;
  DWORD badColours = 0;
  testframes::Yuv firstBad[testframes::kBars] = {};
  double firstOwnMs = 0;  // when the first and the last own frame came
  double lastOwnMs = 0;
  DWORD distinctOwn = 0;  // own frames, each counted once however often it came
  uint32_t lastNumber = 0;
  std::vector<double> latencies;  // ms from writing to the first sample, each frame
  HRESULT failure = S_OK;         // a failure that ended the pull, and its call
  std::wstring failedCall;
};

// Below this share of the type's rate the picture stutters, and over this
// median the frame server or the machine is too busy: warnings.
constexpr double kLowRateShare = 0.75;
constexpr double kSlowMedianMs = 200;

// `attached`: whether feed-attach passed, which says why only slate came.
void JudgeFeedPull(const FeedPull& pull, double nominalRate, bool attached,
                   std::vector<CheckResult>* results);
