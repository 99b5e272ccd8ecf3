/*
 * Turns the command line into a name, a frame format, a rate and an input kind, or into the first
 * problem met. SplitNumber first cuts the size into runs of digits, and NumberValue converts them
 * afterwards, so that a range problem can quote the text as typed. The results are written only
 * once everything has passed, so a failure leaves the caller's variables alone. A problem points
 * into argv, which must outlive it.
 */
#include "feed/host/FeedArguments.h"

#include <wchar.h>

#include "feed/FeedChannel.h"

namespace feed {
namespace {

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

// A number's digits, a side's or the rate's: one or more, no sign, space
// or leading zero; stops at the first non-digit, which must be `end`.
bool SplitNumber(const wchar_t** text, wchar_t end, const wchar_t** digits, size_t* length) {
  const wchar_t* at = *text;
  // "0" passes here and is left to the range check; "08" does not.
  if (!IsDigit(*at) || (at[0] == L'0' && IsDigit(at[1]))) return false;
  while (IsDigit(*at)) ++at;
  // For "1280x720" and an end of x, the digits are "1280" and the text moves on to "720"; at a
  // terminating null it stays there.
  if (*at != end) return false;
  *digits = *text;
  *length = static_cast<size_t>(at - *text);
  *text = at + (end ? 1 : 0);
  return true;
}

// The number's value, or false when it is below `least` or above `most`
// (however many digits it has).
bool NumberValue(const wchar_t* digits, size_t length, UINT32 least, UINT32 most, UINT32* number) {
  UINT32 value = 0;
  for (size_t i = 0; i < length; ++i) {
    value = value * 10 + static_cast<UINT32>(digits[i] - L'0');
    // Checked after each digit, so that a long number stops early instead of wrapping round to a
    // value within range.
    if (value > most) return false;
  }
  *number = value;
  return value >= least;
}

}  // namespace

ArgumentProblem ParseFeedArguments(int argc, wchar_t** argv, const wchar_t** friendlyName,
                                   InputFormat* format, UINT32* fps, InputKind* input) {
  ArgumentProblem problem;
  // The option comes first, so that the count alone tells it from a name.
  InputKind kind = InputKind::Pipe;
  // Six counts the program's name, the option, its value and the three arguments proper.
  if (argc == 6 && wcscmp(argv[1], L"--input") == 0) {
    if (wcscmp(argv[2], L"shared") == 0) {
      kind = InputKind::Shared;
    } else if (wcscmp(argv[2], L"pipe") != 0) {
      problem.kind = ArgumentProblem::UnknownInput;
      problem.argument = argv[2];
      return problem;
    }
    // From here argv[1] is the friendly name, with or without the option.
    argc -= 2;
    argv += 2;
  }
  if (argc != 4) {
    problem.kind = ArgumentProblem::Count;
    // The program's name is not counted; an argc of 0 must not wrap round.
    problem.count = argc > 0 ? static_cast<size_t>(argc - 1) : 0;
    return problem;
  }
  const size_t nameLength = wcslen(argv[1]);
  if (nameLength == 0 || nameLength > kMaxFriendlyNameLength) {
    problem.kind = nameLength == 0 ? ArgumentProblem::EmptyName : ArgumentProblem::LongName;
    problem.count = nameLength;
    return problem;
  }
  InputFormat parsed = {};
  if (!ParseLayout(argv[2], &parsed.layout)) {
    problem.kind = ArgumentProblem::UnknownFormat;
    problem.argument = argv[2];
    return problem;
  }
  // Serves each size problem below, and stays set on success, where only kind says None.
  problem.argument = argv[3];
  const wchar_t* size = argv[3];
  const wchar_t* widthDigits = nullptr;
  const wchar_t* heightDigits = nullptr;
  const wchar_t* rateDigits = nullptr;
  size_t widthLength = 0, heightLength = 0, rateLength = 0;
  const bool rated = wcschr(size, L'@') != nullptr;
  // Each call starts where the one before stopped, so their order matters. An @ anywhere makes the
  // height end at it: "1280@30x720" already fails at the missing x.
  if (!SplitNumber(&size, L'x', &widthDigits, &widthLength) ||
      !SplitNumber(&size, rated ? L'@' : L'\0', &heightDigits, &heightLength) ||
      (rated && !SplitNumber(&size, L'\0', &rateDigits, &rateLength))) {
    problem.kind = ArgumentProblem::SizeForm;
    return problem;
  }
  const struct {
    const wchar_t* name;
    const wchar_t* digits;
    size_t length;
    UINT32* value;
  } sides[] = {{L"width", widthDigits, widthLength, &parsed.width},
               {L"height", heightDigits, heightLength, &parsed.height}};
  for (const auto& side : sides) {
    if (!NumberValue(side.digits, side.length, 1, kMaxInputSide, side.value)) {
      problem.kind = ArgumentProblem::SideRange;
      problem.side = side.name;
      problem.digits = side.digits;
      problem.length = side.length;
      return problem;
    }
  }
  // Comes after both range checks, so a YUV size of 0x3 is reported for its width of 0, not for
  // its odd height.
  if (IsYuv(parsed.layout)) {
    for (const auto& side : sides) {
      if (*side.value % 2 != 0) {
        problem.kind = ArgumentProblem::OddSide;
        problem.side = side.name;
        problem.count = *side.value;
        problem.format = argv[2];
        return problem;
      }
    }
  }
  UINT32 rate = kDefaultFeedRate;
  if (rated && !NumberValue(rateDigits, rateLength, kMinFeedRate, kMaxFeedRate, &rate)) {
    problem.kind = ArgumentProblem::RateRange;
    problem.digits = rateDigits;
    problem.length = rateLength;
    return problem;
  }
  *friendlyName = argv[1];
  *format = parsed;
  *fps = rate;
  *input = kind;
  return problem;
}

}  // namespace feed
