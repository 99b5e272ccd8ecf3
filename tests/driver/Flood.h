#pragma once

#include <stdint.h>

#include "HostProcess.h"

// Writes `total` bytes to the host's input as fast as the pipe takes them:
// every byte value, line ends, NUL and Ctrl-Z among them, in pieces whose
// sizes straddle the host's 64-byte reads. Returns the bytes written, which
// fall short of `total` only if the host stopped reading.
uint64_t Flood(HostProcess& host, uint64_t total);
