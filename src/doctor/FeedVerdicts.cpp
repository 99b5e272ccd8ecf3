/*
 * Turns the figures of one pull into four results, appended in a fixed order: frames, colours,
 * rate, latency. The frames verdict comes first and decides the rest: when none of the doctor's
 * own frames came, the other three are recorded as skipped and the judging ends. Past that point
 * at least one own frame is certain, and each remaining verdict is reached on its own figures.
 */
#include "doctor/FeedVerdicts.h"

#include <stdio.h>

#include <algorithm>

#include "doctor/Trial.h"

namespace {

std::wstring Yuv(const testframes::Yuv& colour) {
  wchar_t text[40];
  swprintf(text, 40, L"Y %d U %d V %d", colour.y, colour.u, colour.v);
  return text;
}

std::wstring Figure(double value) {
  wchar_t text[32];
  swprintf(text, 32, L"%.1f", value);
  return text;
}

}  // namespace

// feed-frames, feed-colours, feed-rate and feed-latency from a pull.
void JudgeFeedPull(const FeedPull& pull, double nominalRate, bool attached,
                   std::vector<CheckResult>* results) {
  const std::wstring counts = std::to_wstring(pull.samples) + L" samples in about two seconds: " +
                              std::to_wstring(pull.own) + L" the doctor's own frames, " +
                              std::to_wstring(pull.slateBefore + pull.slateAfter) + L" slate";
  // Keeps all four ids in the output when there is nothing to measure.
  const auto skipFigures = [&](const wchar_t* reason) {
    for (const char* id : {kFeedColours, kFeedRate, kFeedLatency})
      results->push_back(Skipped(id, reason));
  };
  // Tested before the counts, since a pull that failed may also have no samples, and the failed
  // call tells more than an empty count. If own frames came before the failure, the code goes on
  // and judges colours, rate and latency from those.
  if (FAILED(pull.failure)) {
    results->push_back(Failed(kFeedFrames, pull.failedCall + L" after " + counts, pull.failure));
    if (pull.own == 0) {
      skipFigures(L"none of the doctor's frames came");
      return;
    }
  } else if (pull.samples == 0) {
    results->push_back(Fail(kFeedFrames, L"no sample came in about two seconds",
                            L"the source was started but delivered nothing: test the media "
                            L"source itself, and see feed-attach"));
    skipFigures(L"no sample came");
    return;
  } else if (pull.own == 0) {
    results->push_back(Fail(
        kFeedFrames, counts + L": only the slate (NO FEED) came",
        attached ? L"the source attached but showed none of the frames written into its section: "
                   L"reinstall Quillmere so that the feed source and the doctor are one release"
                 : L"the source never took frames from the slot: see feed-attach for why"));
    skipFigures(L"none of the doctor's frames came");
    return;
  } else if (pull.slateAfter > 0) {
    // Slate before the first own frame is expected while the source attaches, so only slate after
    // it lowers the verdict. The figures below are still judged.
    results->push_back(Warn(kFeedFrames,
                            counts + L", " + std::to_wstring(pull.slateAfter) +
                                L" of them after the doctor's frames had begun",
                            L"the source lost the feed host during the trial: run it again, and "
                            L"if it recurs, report this output"));
  } else {
    results->push_back(Ok(kFeedFrames, counts + L" (the slate only while the source attached)"));
  }

  if (pull.badColours > 0) {
    // All bars of the first bad frame are listed, the right ones too, so the whole picture can be
    // compared with what was sent.
    std::wstring seen;
    for (int bar = 0; bar < testframes::kBars; ++bar) {
      if (!seen.empty()) seen += L"; ";
      seen += std::wstring(testframes::kBarNames[bar]) + L" " + Yuv(pull.firstBad[bar]) +
              L" (sent as " + Yuv(testframes::kBarColours[bar]) + L")";
    }
    results->push_back(Fail(kFeedColours,
                            std::to_wstring(pull.badColours) + L" of " + std::to_wstring(pull.own) +
                                L" frames had the wrong colours: " + seen,
                            L"the frames were converted wrongly on the way: report this output"));
  } else {
    results->push_back(Ok(kFeedColours, L"red, green, blue and white as sent in all " +
                                            std::to_wstring(pull.own) +
                                            L" frames (BT.601 limited range, each within 4)"));
  }

  const double spanMs = pull.lastOwnMs - pull.firstOwnMs;
  // One frame has no gap to measure, and a span of zero cannot be divided by.
  if (pull.distinctOwn < 2 || spanMs <= 0) {
    results->push_back(Skipped(kFeedRate, L"fewer than two of the doctor's frames came"));
  } else {
    // Frames are counted once each, so repeats do not raise the rate, and n frames have n - 1 gaps
    // between them: 61 frames over 2000 ms give 1000 * 60 / 2000 = 30.0 a second.
    const double rate = 1000.0 * (pull.distinctOwn - 1) / spanMs;
    const std::wstring detail = Figure(rate) +
                                L" of the doctor's frames a second (the type's rate " +
                                Figure(nominalRate) + L")";
    // For a nominal 30 the limit is 0.75 * 30 = 22.5, and exactly 22.5 still passes.
    if (rate < kLowRateShare * nominalRate) {
      results->push_back(Warn(kFeedRate, detail + L": low",
                              L"the machine or the frame server is too busy to keep up: close "
                              L"what loads the processor, and run the doctor again"));
    } else {
      results->push_back(Ok(kFeedRate, detail));
    }
  }

  if (pull.latencies.empty()) {
    results->push_back(Skipped(kFeedLatency, L"no frame's writing time was known"));
    return;
  }
  std::vector<double> sorted = pull.latencies;
  std::sort(sorted.begin(), sorted.end());
  // With an even count this is the upper of the two middle values: index 2 of four. Only the
  // median decides the verdict; the worst is just reported, so one late frame does not cause a
  // warning.
  const double median = sorted[sorted.size() / 2];
  const std::wstring detail = L"from writing a frame to its sample: median " + Figure(median) +
                              L" ms, worst " + Figure(sorted.back()) + L" ms, over " +
                              std::to_wstring(sorted.size()) + L" frames";
  if (median > kSlowMedianMs) {
    results->push_back(Warn(kFeedLatency, detail + L": slow",
                            L"the machine or the frame server is too busy: close what loads the "
                            L"processor, and run the doctor again"));
  } else {
    results->push_back(Ok(kFeedLatency, detail));
  }
}
