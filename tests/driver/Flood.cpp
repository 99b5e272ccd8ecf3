/*
 * Writes a repeating byte pattern to the host's input in pieces of varying size, until the total
 * is reached or a write fails, and returns the bytes of the pieces that succeeded.
 */
#include "Flood.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// Sizes just below, at and above 64, and one just past 65536.
const size_t kPieces[] = {1, 63, 64, 65, 127, 4096, 65537};

// Gives 262 bytes: every byte value, then line ends around a 0x1A and a final null, which is added
// apart because a literal would end at it.
std::string Pattern() {
  std::string pattern;
  for (int i = 0; i < 256; ++i) pattern += static_cast<char>(i);
  pattern += "\r\n\x1A\r\n";
  pattern += '\0';
  return pattern;
}

}  // namespace

uint64_t Flood(HostProcess& host, uint64_t total) {
  static const std::string pattern = Pattern();
  // Long enough for the largest piece to start at any phase of the pattern without running past
  // the end.
  static const std::string data = [] {
    std::string repeated;
    while (repeated.size() < pattern.size() + 65537) repeated += pattern;
    return repeated;
  }();
  uint64_t written = 0;
  for (size_t i = 0; written < total; ++i) {
    // The last piece is cut to what is left, so the total is never exceeded.
    const size_t size =
        static_cast<size_t>(std::min<uint64_t>(kPieces[i % std::size(kPieces)], total - written));
    // Each piece continues the pattern where the last one stopped.
    const size_t phase = static_cast<size_t>(written % pattern.size());
    if (!host.WriteInput(data.data() + phase, static_cast<DWORD>(size))) break;
    written += size;
  }
  return written;
}
