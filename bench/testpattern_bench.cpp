// The test-pattern source's work per frame, measured on one core: frames
// per second for each format it offers, drawing a whole frame alone, and as
// the source makes each sample (a pooled sample, the pattern's changes
// drawn into its 2-D buffer, times), released at once; then the process's
// memory across 10,000 samples made one a millisecond (33 times the
// camera's rate, so that each sample is back in the pool before it is
// needed, as it is at 30 a second), with the consumer holding the last 4.
#include <windows.h>
#include <mfapi.h>
#include <psapi.h>
#include <stdio.h>

#include <vector>

#include "FrameSample.h"
#include "PatternProducer.h"
#include "TestPatternClsid.h"
#include "TestPattern.h"
#include "Timing.h"
#include "VideoFormats.h"

using namespace livesource;
using namespace testpattern;

namespace {

constexpr int kFramesPerFormat = 1000;
constexpr int kMemoryFrames = 10000;
constexpr int kHeld = 4;

struct Memory {
  SIZE_T committed, resident;
};

// Committed private bytes and the working set (Wine reports both; it
// leaves PrivateUsage at zero).
Memory Measure() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {counters.PagefileUsage, counters.WorkingSetSize};
}

const char* Name(const VideoFormat& format) {
  return format.layout == PixelLayout::Nv12 ? "NV12" : "YUY2";
}

// One sample made, as the source makes it for each request.
IMFSample* MakeSample(SamplePool& pool, FrameProducer& producer, ULONGLONG frame) {
  IMFSample* sample = nullptr;
  const LONGLONG time = static_cast<LONGLONG>(frame) * kFrameInterval;
  if (FAILED(CreateFrameSample(pool, producer, frame, time, time, &sample))) {
    return nullptr;
  }
  return sample;
}

// Made and released at once, as a consumer that keeps nothing would.
bool MakeAndRelease(SamplePool& pool, FrameProducer& producer, ULONGLONG frame) {
  IMFSample* sample = MakeSample(pool, producer, frame);
  if (!sample) return false;
  sample->Release();
  return true;
}

}  // namespace

int wmain() {
  SetThreadAffinityMask(GetCurrentThread(), 1);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
      FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    fprintf(stderr, "cannot start Media Foundation\n");
    return 1;
  }
  printf("QuillmereTestPattern frame production, one thread on one core, %d frames a format\n\n",
         kFramesPerFormat);
  printf("| %-14s | %12s | %12s | %13s | %11s |\n", "format", "draw (fps)", "sample (fps)",
         "ms per sample", "of 33.3 ms");
  printf("|%s|%s:|%s:|%s:|%s:|\n", "----------------", "-------------", "-------------",
         "--------------", "------------");
  FrameProducer* producer = nullptr;
  if (FAILED(PatternProducer::Create(kClsid, &producer))) return 1;
  for (const VideoFormat& format : kFormats) {
    std::vector<BYTE> pixels(format.FrameBytes());
    const LONG stride = static_cast<LONG>(format.Stride());
    FramePlanes planes = {{pixels.data(), nullptr}, {stride, 0}, 0};
    if (format.layout == PixelLayout::Nv12) {
      planes.data[1] = pixels.data() + format.width * format.height;
      planes.stride[1] = stride;
    }
    for (int frame = 0; frame < 30; ++frame) DrawTestPattern(frame, planes, format);
    double began = Now();
    for (int frame = 1; frame <= kFramesPerFormat; ++frame) DrawTestPattern(frame, planes, format);
    const double draw = kFramesPerFormat / (Now() - began);
    SamplePool* pool = SamplePool::Create(format);
    if (!pool) return 1;
    producer->StreamStarted(format);
    for (int frame = 1; frame <= 30; ++frame) MakeAndRelease(*pool, *producer, frame);
    began = Now();
    for (int frame = 31; frame <= 30 + kFramesPerFormat; ++frame) {
      if (!MakeAndRelease(*pool, *producer, frame)) {
        fprintf(stderr, "CreateFrameSample failed\n");
        return 1;
      }
    }
    const double seconds = Now() - began;
    producer->StreamStopped();
    pool->Close();
    pool->Release();
    const double perSample = seconds * 1000.0 / kFramesPerFormat;
    char label[32];
    snprintf(label, sizeof label, "%s %ux%u", Name(format), format.width, format.height);
    printf("| %-14s | %12.0f | %12.0f | %13.3f | %10.1f%% |\n", label, draw,
           kFramesPerFormat / seconds, perSample, perSample / 33.3333 * 100.0);
  }

  const VideoFormat& largest = kFormats[0];
  printf(
      "\nMemory while making %d %s %ux%u samples, one a millisecond, the consumer holding the "
      "last %d (KiB):\n",
      kMemoryFrames, Name(largest), largest.width, largest.height, kHeld);
  printf("| %-12s | %10s | %10s |\n", "after", "committed", "resident");
  printf("|%s|%s:|%s:|\n", "--------------", "-----------", "-----------");
  SamplePool* pool = SamplePool::Create(largest);
  if (!pool) return 1;
  producer->StreamStarted(largest);
  IMFSample* held[kHeld] = {};
  Memory base = {}, highest = {};
  for (int frame = 1; frame <= kMemoryFrames; ++frame) {
    IMFSample*& slot = held[frame % kHeld];
    if (slot) slot->Release();
    slot = MakeSample(*pool, *producer, frame);
    if (!slot) return 1;
    Sleep(1);  // the pool's samples come back on a work queue
    const Memory now = Measure();
    if (frame == 100) base = now;
    if (frame >= 100) {
      if (now.committed > highest.committed) highest.committed = now.committed;
      if (now.resident > highest.resident) highest.resident = now.resident;
    }
    if (frame == 100 || frame == 1000 || frame == 5000 || frame == kMemoryFrames) {
      char label[32];
      snprintf(label, sizeof label, "%d frames", frame);
      printf("| %-12s | %10zu | %10zu |\n", label, now.committed / 1024, now.resident / 1024);
    }
  }
  printf("| %-12s | %10zu | %10zu |\n", "highest", highest.committed / 1024,
         highest.resident / 1024);
  printf("growth from frame 100 to the highest: %+lld KiB committed, %+lld KiB resident\n",
         static_cast<long long>(highest.committed / 1024) -
             static_cast<long long>(base.committed / 1024),
         static_cast<long long>(highest.resident / 1024) -
             static_cast<long long>(base.resident / 1024));
  for (IMFSample* sample : held) sample->Release();
  producer->StreamStopped();
  pool->Close();
  pool->Release();
  delete producer;
  MFShutdown();
  CoUninitialize();
  return 0;
}
