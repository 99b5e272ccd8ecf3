#pragma once
// The benchmarks' clock, and their loop for a rate: one piece of work run
// again and again on one thread.
#include <windows.h>

// A reading of the performance counter, in seconds from a start of its own:
// one clock for every process.
inline double CounterSeconds(LONGLONG counter) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return static_cast<double>(counter) / frequency;
}

// Now, on that clock.
inline double Now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return CounterSeconds(counter.QuadPart);
}

// Runs `work` `warmups` times (caches warm, pools filled), then again and
// again until `seconds` have passed; gives how many times a second it ran,
// or a negative figure as soon as a run returns false.
template <typename Work>
double RunsPerSecond(double seconds, int warmups, Work work) {
  for (int run = 0; run < warmups; ++run) {
    if (!work()) return -1;
  }
  int runs = 0;
  const double began = Now();
  double elapsed = 0;
  do {
    if (!work()) return -1;
    ++runs;
    elapsed = Now() - began;
  } while (elapsed < seconds);
  return runs / elapsed;
}
