#pragma once
#include <windows.h>

namespace livesource {

// The performance counter now, in 100 ns units: one clock for every process
// of the machine, and the one the frame server lines samples up by.
inline LONGLONG CounterTime() {
  LARGE_INTEGER counter = {};
  LARGE_INTEGER frequency = {};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  const LONGLONG perSecond = frequency.QuadPart;
  // In two parts, so that the product cannot overflow.
  return counter.QuadPart / perSecond * 10000000 +
         counter.QuadPart % perSecond * 10000000 / perSecond;
}

}  // namespace livesource
