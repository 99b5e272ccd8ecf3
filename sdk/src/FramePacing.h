// The schedule SleepUntilNextFrame keeps, apart from the clock and the
// sleep, so that it can be checked on its own.
#pragma once

#include <windows.h>

namespace quillmere {
namespace detail {

// Frames are due every `interval` on a fixed schedule from the first call,
// which waits one interval: a late call does not shift the frames after it,
// and a call more than a frame late skips to the next frame due rather than
// hurrying through the ones it missed (as the Python package's
// sleep_until_next_frame does). Given the time now and the frame due next
// (0 before the first call), returns how long to wait (0 for not at all)
// and moves *next on to the frame after. Any unit, as long as it is one.
inline LONGLONG WaitForNextFrame(LONGLONG now, LONGLONG interval, LONGLONG* next) {
  if (*next == 0) {
    *next = now + interval;
  } else if (now > *next + interval) {
    *next += interval * ((now - *next) / interval);
  }
  const LONGLONG wait = *next > now ? *next - now : 0;
  *next += interval;
  return wait;
}

}  // namespace detail
}  // namespace quillmere
