#include "feed/host/FeedArguments.h"

#include <wchar.h>

namespace feed {
namespace {

// Digits only, at least one, no sign or space; stops at the first
// non-digit, which must be `end`.
bool ParseSide(const wchar_t** text, wchar_t end, UINT32* side) {
  const wchar_t* at = *text;
  UINT32 value = 0;
  if (*at < L'0' || *at > L'9') return false;
  for (; *at >= L'0' && *at <= L'9'; ++at) {
    value = value * 10 + static_cast<UINT32>(*at - L'0');
    if (value > kMaxInputSide) return false;
  }
  if (*at != end || value == 0) return false;
  *side = value;
  *text = at + (end ? 1 : 0);
  return true;
}

}  // namespace

bool ParseFeedArguments(int argc, wchar_t** argv, const wchar_t** friendlyName, InputFormat* format,
                        InputKind* input) {
  // The option comes first, so that the count alone tells it from a name.
  InputKind kind = InputKind::Pipe;
  if (argc == 6 && wcscmp(argv[1], L"--input") == 0) {
    if (wcscmp(argv[2], L"shared") == 0) {
      kind = InputKind::Shared;
    } else if (wcscmp(argv[2], L"pipe") != 0) {
      return false;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc != 4) return false;
  InputFormat parsed = {};
  if (!ParseLayout(argv[2], &parsed.layout)) return false;
  const wchar_t* size = argv[3];
  if (!ParseSide(&size, L'x', &parsed.width) || !ParseSide(&size, L'\0', &parsed.height)) {
    return false;
  }
  if (IsYuv(parsed.layout) && (parsed.width % 2 != 0 || parsed.height % 2 != 0)) return false;
  *friendlyName = argv[1];
  *format = parsed;
  *input = kind;
  return true;
}

}  // namespace feed
