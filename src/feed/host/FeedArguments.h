#pragma once
#include <windows.h>

#include "feed/host/InputFormat.h"

namespace feed {

// Where the frames come from: standard input itself, or the shared input's
// section (FeedInput.h), with standard input only the lifetime tie.
enum class InputKind { Pipe, Shared };

// The longest friendly name, in UTF-16 code units, as the packages hold it:
// the name goes on a command line of at most 32,767 units with the path.
constexpr size_t kMaxFriendlyNameLength = 4096;

// What is wrong with a command line, for the line that names it.
struct ArgumentProblem {
  enum Kind {
    None,
    Count,          // count: the arguments given
    UnknownInput,   // argument: the input kind
    EmptyName,      //
    LongName,       // count: the name's length
    UnknownFormat,  // argument: the format
    SizeForm,       // argument: the size
    SideRange,      // argument: the size; side: "width" or "height"; digits and length: its text
    OddSide,        // argument: the size; side; count: its value; format: the format's name
    RateRange,      // argument: the size; digits and length: the rate's text
  };
  Kind kind = None;
  const wchar_t* argument = nullptr;
  const wchar_t* side = nullptr;
  const wchar_t* digits = nullptr;
  size_t length = 0;
  size_t count = 0;
  const wchar_t* format = nullptr;
};

// The command line: [--input pipe|shared] <friendly name> <format>
// <width>x<height>[@<fps>], each side 1 to kMaxInputSide in decimal with no
// leading zero, even for a YUV format, and the rate kMinFeedRate to
// kMaxFeedRate the same way, kDefaultFeedRate when left out. Anything else
// is a problem, the first one met in that order.
ArgumentProblem ParseFeedArguments(int argc, wchar_t** argv, const wchar_t** friendlyName,
                                   InputFormat* format, UINT32* fps, InputKind* input);

}  // namespace feed
