#pragma once
#include <windows.h>

#include "feed/host/InputFormat.h"

namespace feed {

// Where the frames come from: standard input itself, or the shared input's
// section (FeedInput.h), with standard input only the lifetime tie.
enum class InputKind { Pipe, Shared };

// The command line: [--input pipe|shared] <friendly name> <format>
// <width>x<height>. False for anything else: a wrong count, an unknown
// input or format, a size that is not two decimal numbers joined by 'x', a
// zero or one above the limit, or an odd one for a YUV format.
bool ParseFeedArguments(int argc, wchar_t** argv, const wchar_t** friendlyName, InputFormat* format,
                        InputKind* input);

}  // namespace feed
