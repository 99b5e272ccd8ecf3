// The feed trial's verdicts on its figures, those the stand-in cannot
// produce among them: wrong colours, a low rate, a slow feed, and the
// slate after the doctor's frames had begun.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "doctor/FeedVerdicts.h"

namespace {

// A pull that passes every check: 60 samples, 2 of them slate and 58 the doctor's own, all
// distinct. Each row changes only what its verdict is about, so the other three results should
// stay Ok unless the row says otherwise.
FeedPull GoodPull() {
  FeedPull pull;
  pull.samples = 60;
  pull.own = 58;
  pull.slateBefore = 2;
  pull.distinctOwn = 58;
  pull.firstOwnMs = 1000;
  // 58 frames have 57 intervals between them: 57 * 1000 / 30 is 1900 ms, and 57 intervals in 1.9 s
  // give the 30.0 a second that the Good row expects.
  pull.lastOwnMs = 1000 + 57 * 1000.0 / 30;
  pull.latencies = std::vector<double>(58, 20.0);
  // One outlier keeps the median at 20 and makes the worst 40, so a mix-up of the two figures
  // would show.
  pull.latencies.back() = 40;
  return pull;
}

struct VerdictRow {
  const char* name;
  // A plain function pointer, so the rows' lambdas must not capture anything.
  void (*change)(FeedPull*);
  bool attached;
  // feed-frames, feed-colours, feed-rate, feed-latency.
  std::vector<Outcome> results;
  const wchar_t* mentioned;
};

void PrintTo(const VerdictRow& row, std::ostream* out) {
  *out << row.name;
}

class FeedVerdicts : public testing::TestWithParam<VerdictRow> {};

// Applies the row's change to a fresh good pull and judges it at a type rate of 30, the rate the
// expected texts quote.
TEST_P(FeedVerdicts, JudgeEachFigure) {
  const VerdictRow& row = GetParam();
  FeedPull pull = GoodPull();
  row.change(&pull);
  std::vector<CheckResult> results;
  JudgeFeedPull(pull, 30, row.attached, &results);
  // All four results come back in a fixed order even when some are skipped. The assertion also
  // guards the indexing below.
  ASSERT_EQ(results.size(), 4u);
  const char* const ids[] = {kFeedFrames, kFeedColours, kFeedRate, kFeedLatency};
  std::wstring text;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(results[i].id, ids[i]);
    EXPECT_EQ(results[i].outcome, row.results[i]) << ids[i];
    // A fix must be given for exactly the warnings and failures; an Ok or Skipped result with a
    // fix fails the test too.
    const bool needsFix =
        results[i].outcome == Outcome::Warn || results[i].outcome == Outcome::Fail;
    EXPECT_EQ(needsFix, !results[i].fix.empty()) << ids[i];
    // All details and fixes are joined into one text, so a row's phrase may come from any of the
    // four results.
    text += results[i].detail + L" Fix: " + results[i].fix + L"\n";
  }
  EXPECT_NE(text.find(row.mentioned), std::wstring::npos) << testing::PrintToString(text);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, FeedVerdicts,
    testing::Values(
        VerdictRow{"Good",
                   [](FeedPull*) {},
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"30.0 of the doctor's frames a second (the type's rate 30.0)"},
        VerdictRow{"MedianAndWorst",
                   [](FeedPull*) {},
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"median 20.0 ms, worst 40.0 ms, over 58 frames"},
        VerdictRow{"WrongColours",
                   [](FeedPull* pull) {
                     pull->badColours = 3;
                     pull->firstBad[1] = {81, 90, 240};
                   },
                   true,
                   {Outcome::Ok, Outcome::Fail, Outcome::Ok, Outcome::Ok},
                   L"3 of 58 frames had the wrong colours: red Y 0 U 0 V 0 (sent as Y 81 U 90 V "
                   L"240); green Y 81 U 90 V 240 (sent as Y 145 U 54 V 34)"},
        VerdictRow{"LowRate",
                   [](FeedPull* pull) { pull->distinctOwn = 30; },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Warn, Outcome::Ok},
                   L"15.3 of the doctor's frames a second (the type's rate 30.0): low"},
        VerdictRow{"Slow",
                   [](FeedPull* pull) { pull->latencies = std::vector<double>(58, 250.0); },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Warn},
                   L"median 250.0 ms, worst 250.0 ms, over 58 frames: slow"},
        VerdictRow{"SlateAfterOwnFrames",
                   [](FeedPull* pull) { pull->slateAfter = 5; },
                   true,
                   {Outcome::Warn, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"5 of them after the doctor's frames had begun"},
        VerdictRow{"OneSlateAfterOwnFrames",
                   [](FeedPull* pull) { pull->slateAfter = 1; },
                   true,
                   {Outcome::Warn, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"1 of them after the doctor's frames had begun"},
        VerdictRow{"OnlySlateThoughAttached",
                   [](FeedPull* pull) {
                     *pull = FeedPull{};
                     pull->samples = 60;
                     pull->slateBefore = 60;
                   },
                   true,
                   {Outcome::Fail, Outcome::Skipped, Outcome::Skipped, Outcome::Skipped},
                   L"the source attached but showed none of the frames"},
        VerdictRow{"NoSamples",
                   [](FeedPull* pull) { *pull = FeedPull{}; },
                   false,
                   {Outcome::Fail, Outcome::Skipped, Outcome::Skipped, Outcome::Skipped},
                   L"no sample came in about two seconds"},
        // Each verdict's edges: a row at each side of its boundary.
        VerdictRow{"OneWrongColour",
                   [](FeedPull* pull) { pull->badColours = 1; },
                   true,
                   {Outcome::Ok, Outcome::Fail, Outcome::Ok, Outcome::Ok},
                   L"1 of 58 frames had the wrong colours"},
        VerdictRow{"RateAtItsLowestShare",
                   [](FeedPull* pull) {
                     pull->distinctOwn = 46;
                     pull->lastOwnMs = pull->firstOwnMs + 2000;
                   },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"22.5 of the doctor's frames a second (the type's rate 30.0) Fix: \n"},
        VerdictRow{"RateJustBelowItsLowestShare",
                   [](FeedPull* pull) {
                     pull->distinctOwn = 46;
                     pull->lastOwnMs = pull->firstOwnMs + 2001;
                   },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Warn, Outcome::Ok},
                   L"22.5 of the doctor's frames a second (the type's rate 30.0): low"},
        VerdictRow{"TwoOwnFramesGiveARate",
                   [](FeedPull* pull) {
                     pull->distinctOwn = 2;
                     pull->lastOwnMs = pull->firstOwnMs + 40;
                   },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"25.0 of the doctor's frames a second"},
        VerdictRow{"OneOwnFrameGivesNoRate",
                   [](FeedPull* pull) {
                     pull->distinctOwn = 1;
                     pull->lastOwnMs = pull->firstOwnMs + 40;
                   },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Skipped, Outcome::Ok},
                   L"fewer than two of the doctor's frames came"},
        VerdictRow{"MedianAtTheSlowMark",
                   [](FeedPull* pull) {
                     pull->latencies = {10, 400, 200, 20, 300};
                   },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"median 200.0 ms, worst 400.0 ms, over 5 frames Fix: \n"},
        VerdictRow{"MedianJustOverTheSlowMark",
                   [](FeedPull* pull) {
                     pull->latencies = {10, 400, 200.5, 20, 300};
                   },
                   true,
                   {Outcome::Ok, Outcome::Ok, Outcome::Ok, Outcome::Warn},
                   L"median 200.5 ms, worst 400.0 ms, over 5 frames: slow"},
        VerdictRow{"PullFailedAfterOwnFrames",
                   [](FeedPull* pull) {
                     pull->failure = static_cast<HRESULT>(0xC00D3EA2);
                     pull->failedCall = L"the stream's MEMediaSample";
                   },
                   true,
                   {Outcome::Fail, Outcome::Ok, Outcome::Ok, Outcome::Ok},
                   L"the stream's MEMediaSample after 60 samples in about two seconds: 58 the "
                   L"doctor's own frames, 2 slate failed: 0xC00D3EA2"}),
    CaseName());

}  // namespace
