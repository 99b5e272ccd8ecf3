#pragma once
#include <windows.h>

// Where each input frame is on its way through the feed host, stamped with
// the performance counter, which is one clock for every process. Only the
// benchmark's own build of the host (QUILLMERE_FEED_STAMPS defined) takes
// stamps, into a log in a section the benchmark names; in the shipped host
// each call is empty and compiles to nothing.
namespace feed {

enum class FrameStage : UINT32 {
  ReadBegan = 1,  // a read was asked for: remembered, not logged
  Read,           // the read that completed the frame returned; detail: its bytes
  Woke,           // the converter woke and took the frame
  Converted,      // converted for a consumer
  Published,      // handed to that consumer's section
};

struct FrameStamp {
  LONGLONG time;   // QueryPerformanceCounter
  LONGLONG began;  // Read: when its read was asked for
  UINT32 stage;
  UINT32 detail;
  UINT32 first;  // the frame's first byte, to tell frames apart
  UINT32 reads;  // Read: the reads the frame took
};

// Stamp i of the log is at stamps[i % kFrameStampCount].
constexpr UINT32 kFrameStampCount = 16384;
struct FrameStampLog {
  volatile LONG taken;
  LONG reserved;
  FrameStamp stamps[kFrameStampCount];
};

#ifdef QUILLMERE_FEED_STAMPS
void StampFrame(FrameStage stage, const BYTE* frame, UINT32 detail = 0);
#else
inline void StampFrame(FrameStage, const BYTE*, UINT32 = 0) {}
#endif

}  // namespace feed
