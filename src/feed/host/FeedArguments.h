#pragma once
#include <windows.h>

#include "feed/host/InputFormat.h"

namespace feed {

// The command line: <friendly name> <format> <width>x<height>. False for
// anything else: a wrong count, an unknown format, a size that is not two
// decimal numbers joined by 'x', a zero or one above the limit, or an odd
// one for a YUV format.
bool ParseFeedArguments(int argc, wchar_t** argv, const wchar_t** friendlyName,
                        InputFormat* format);

}  // namespace feed
