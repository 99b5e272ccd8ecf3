// The feed's figures under Wine, each beside the copy of one frame measured
// in the same run: conversion of 1080p BGRA to NV12 on one core; the
// source's delivery of one 1080p NV12 frame from the channel into a sample;
// the latency from the last byte of a frame written to the feed host until a
// consumer holds it, at 30 frames a second; the CPU of the feed host and the
// source at 1080p30; memory and handles across 10,000 frames and across 100
// consumer starts and stops; and how fast the feed host takes its input.
// Then the latency again through the feed host's stamping build, with where
// a frame's time goes inside it. Run from its folder: QuillmereFeedSource.dll
// beside it, and the folder feedhost holding QuillmereFeed.exe, its stamping
// build and the stand-in camera service. The argument `latency` runs the
// latency figures alone.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "FeedBench.h"
#include "Timing.h"
#include "feed/FeedSlots.h"
#include "feed/host/FrameConverter.h"
#include "feed/host/FrameStamps.h"
#include "feed/source/FeedProducer.h"

namespace {

constexpr UINT32 kWidth = 1920, kHeight = 1080;

double CpuSeconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

double ThreadCpuSeconds(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Committed bytes and the working set, in MiB: Wine reports both, and
// leaves the private-usage and handle counts at zero.
struct Footprint {
  double committed, resident;
};
Footprint FootprintOf(HANDLE process) {
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  K32GetProcessMemoryInfo(process, &memory, sizeof memory);
  return {memory.PagefileUsage / 1048576.0, memory.WorkingSetSize / 1048576.0};
}

// A feed host with its input on a pipe this process writes, and its output
// read by a thread of its own.
class Feed {
 public:
  // `pipeBytes` is the input pipe's buffer; 0 for the system's default.
  // `plain` starts this benchmark as a bare reader of its input instead;
  // `stamps`, the feed host's stamping build, logging into that section.
  bool Start(const wchar_t* format, UINT32 width, UINT32 height, DWORD pipeBytes = 0,
             bool plain = false, const wchar_t* stamps = nullptr) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE childInput = nullptr, childOutput = nullptr;
    if (!CreatePipe(&childInput, &input_, &inheritable, pipeBytes) ||
        !CreatePipe(&output_, &childOutput, &inheritable, 0)) {
      return false;
    }
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring program = plain    ? std::wstring(self, selfLength)
                                 : stamps ? Folder() + L"feedhost\\QuillmereFeedStamped.exe"
                                          : Folder() + L"feedhost\\QuillmereFeed.exe";
    std::wstring command = L"\"" + program + L"\" " + (plain ? L"--read-input " : L"Bench ") +
                           format + L" " + std::to_wstring(width) + L"x" + std::to_wstring(height);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    // Inherited from here: only this thread starts processes.
    SetEnvironmentVariableW(L"QUILLMERE_FEED_STAMPS", stamps);
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"QUILLMERE_FEED_STAMPS", nullptr);
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) return false;
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    reader_ = std::thread([this] {
      char buffer[256];
      DWORD count = 0;
      while (ReadFile(output_, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        lines_.append(buffer, count);
        if (lines_.find("\r\n") != std::string::npos) ready_ = true;
      }
      ready_ = true;
    });
    for (int i = 0; i < 3000 && !ready_; ++i) Sleep(10);
    return ready_ && lines_.compare(0, 6, "READY ") == 0;
  }
  CLSID Slot() const {
    CLSID slot = {};
    const std::string text = lines_.substr(6, 38);
    const std::wstring wide(text.begin(), text.end());
    CLSIDFromString(wide.c_str(), &slot);
    return slot;
  }
  bool Write(const BYTE* bytes, DWORD size) {
    DWORD written = 0;
    return WriteFile(input_, bytes, size, &written, nullptr) && written == size;
  }
  HANDLE Process() const { return process_; }
  ~Feed() {
    if (input_) CloseHandle(input_);
    if (process_) {
      WaitForSingleObject(process_, 30000);
      CloseHandle(process_);
    }
    if (reader_.joinable()) reader_.join();
    if (output_) CloseHandle(output_);
  }

 private:
  HANDLE input_ = nullptr, output_ = nullptr, process_ = nullptr;
  std::thread reader_;
  std::string lines_;
  std::atomic<bool> ready_{false};
};

std::vector<BYTE> Grey(UINT32 width, UINT32 height, BYTE level) {
  std::vector<BYTE> frame(static_cast<size_t>(width) * height * 4, level);
  return frame;
}

int LumaOf(BYTE grey) {
  return 16 + (grey * 219 + 127) / 255;
}

bool Conversion(double copyBgra) {
  std::vector<BYTE> bgra(static_cast<size_t>(kWidth) * kHeight * 4, 0x80);
  std::vector<BYTE> nv12(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  feed::FrameConverter converter;
  const feed::InputFormat format = {feed::InputLayout::Bgra, kWidth, kHeight};
  const feed::OutputFrame output = {
      true, kWidth, kHeight, {nv12.data(), nv12.data() + kWidth * kHeight}, {kWidth, kWidth}};
  const double rate = RunsPerSecond(
      2, 1, [&] { return SUCCEEDED(converter.Convert(format, bgra.data(), output)); });
  if (rate < 0) {
    printf("conversion: the converter failed\n");
    return false;
  }
  printf("conversion 1920x1080 BGRA to NV12, one core: %.0f frames/s (%.2f ms; target >= 1000)\n",
         rate, 1000 / rate);
  printf("  beside it, memcpy of one 1080p BGRA frame: %.0f frames/s\n", copyBgra);
  return true;
}

bool Delivery(Feed& feed, double copyNv12) {
  const int slot = feed::SlotOfClsid(feed.Slot());
  if (slot < 0) return false;
  feed::FeedProducer fromSlot(static_cast<DWORD>(slot));
  if (FAILED(fromSlot.Initialize())) return false;
  const livesource::VideoFormat format = {livesource::PixelLayout::Nv12, kWidth, kHeight};
  fromSlot.StreamStarted(format);
  const std::vector<BYTE> frame = Grey(kWidth, kHeight, 200);
  IMFMediaBuffer* buffer = nullptr;
  if (FAILED(
          MFCreate2DMediaBuffer(kWidth, kHeight, MAKEFOURCC('N', 'V', '1', '2'), FALSE, &buffer))) {
    return false;
  }
  IMF2DBuffer* planar = nullptr;
  buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&planar));
  auto fill = [&] {
    BYTE* scan = nullptr;
    LONG pitch = 0;
    planar->Lock2D(&scan, &pitch);
    const livesource::FramePlanes planes = {
        {scan, scan + static_cast<size_t>(pitch) * kHeight}, {pitch, pitch}, 0};
    fromSlot.FillFrame(1, planes, format);
    const int centre = scan[static_cast<size_t>(kHeight / 2) * pitch + kWidth / 2];
    planar->Unlock2D();
    return centre;
  };
  bool arrived = false;
  for (int i = 0; i < 300 && !arrived; ++i) {
    feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
    Sleep(20);
    arrived = std::abs(fill() - LumaOf(200)) <= 2;
  }
  if (!arrived) {
    printf("delivery: the frame never reached the source\n");
  } else {
    const double rate = RunsPerSecond(2, 1, [&] {
      fill();
      return true;
    });
    printf(
        "delivery of one 1080p NV12 frame from the channel into a 2-D sample buffer: %.0f "
        "frames/s (target >= 5000)\n",
        rate);
    printf("  beside it, memcpy of one 1080p NV12 frame: %.0f frames/s\n", copyNv12);
  }
  fromSlot.StreamStopped();
  planar->Release();
  buffer->Release();
  return arrived;
}

// Where a frame's time goes inside the feed host, from the stamps of its
// benchmark build: each frame written is matched to its stamps by its first
// byte and time. `written` is when each write returned, on the performance
// counter.
void Breakdown(const std::vector<feed::FrameStamp>& stamps, const std::vector<double>& written,
               const std::vector<BYTE>& firstBytes, const char* pipe) {
  auto stage = [](const feed::FrameStamp& stamp, feed::FrameStage wanted) {
    return stamp.stage == static_cast<UINT32>(wanted);
  };
  std::vector<double> toRead, lastAsked, toAwake, toConverted, toPublished, total, reads, lastBytes;
  for (size_t k = 0; k < written.size(); ++k) {
    // The frame's read: the one of its level nearest its write.
    size_t read = stamps.size();
    for (size_t i = 0; i < stamps.size(); ++i) {
      if (!stage(stamps[i], feed::FrameStage::Read) || stamps[i].first != firstBytes[k]) continue;
      const double distance = std::abs(CounterSeconds(stamps[i].time) - written[k]);
      if (distance < 0.03 &&
          (read == stamps.size() ||
           distance < std::abs(CounterSeconds(stamps[read].time) - written[k]))) {
        read = i;
      }
    }
    // Then its next stages, each the first of its level after the one before.
    size_t found[3] = {read, read, read};
    const feed::FrameStage next[3] = {feed::FrameStage::Woke, feed::FrameStage::Converted,
                                      feed::FrameStage::Published};
    size_t from = read;
    for (int n = 0; n < 3 && from < stamps.size(); ++n) {
      size_t i = from + 1;
      while (i < stamps.size() && !(stage(stamps[i], next[n]) && stamps[i].first == firstBytes[k]))
        ++i;
      found[n] = from = i;
    }
    if (from >= stamps.size()) continue;
    const double readAt = CounterSeconds(stamps[read].time);
    toRead.push_back((readAt - written[k]) * 1000);
    lastAsked.push_back((readAt - CounterSeconds(stamps[read].began)) * 1000);
    reads.push_back(stamps[read].reads);
    lastBytes.push_back(stamps[read].detail);
    toAwake.push_back((CounterSeconds(stamps[found[0]].time) - readAt) * 1000);
    toConverted.push_back(
        (CounterSeconds(stamps[found[1]].time) - CounterSeconds(stamps[found[0]].time)) * 1000);
    toPublished.push_back(
        (CounterSeconds(stamps[found[2]].time) - CounterSeconds(stamps[found[1]].time)) * 1000);
    total.push_back((CounterSeconds(stamps[found[2]].time) - written[k]) * 1000);
  }
  if (total.empty()) {
    printf("%s: the feed host's stamps matched no frame\n", pipe);
    return;
  }
  auto quantile = [](std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(values.size() * q))];
  };
  printf(
      "%s: inside the feed host (its stamping build), over %zu of %zu frames: write returned to "
      "the frame's last byte read p50 %.2f, p99 %.2f ms (%.0f reads a frame, the last of %.0f "
      "bytes, asked for %.2f ms before it returned); read to converter awake p50 %.2f, p99 %.2f "
      "ms; awake to converted p50 %.2f, p99 %.2f ms; converted to published p50 %.3f, p99 %.3f "
      "ms; write returned to published p50 %.2f, p99 %.2f, max %.2f ms\n",
      pipe, total.size(), written.size(), quantile(toRead, 0.5), quantile(toRead, 0.99),
      quantile(reads, 0.5), quantile(lastBytes, 0.5), quantile(lastAsked, 0.5),
      quantile(toAwake, 0.5), quantile(toAwake, 0.99), quantile(toConverted, 0.5),
      quantile(toConverted, 0.99), quantile(toPublished, 0.5), quantile(toPublished, 0.99),
      quantile(total, 0.5), quantile(total, 0.99), quantile(total, 1));
}

// `stamps`, when given, is the log of a stamping feed host's.
void LatencyAndCpu(HMODULE module, Feed& feed, double seconds, const char* pipe,
                   const feed::FrameStampLog* stamps = nullptr) {
  Consumer consumer(module, feed.Slot());
  if (!consumer.Start(kWidth, kHeight)) {
    printf("latency: the consumer did not start\n");
    return;
  }
  constexpr BYTE kLevels[] = {20, 60, 100, 140, 180, 220};
  constexpr int kLevelCount = 6;
  std::vector<std::vector<BYTE>> frames;
  for (BYTE level : kLevels) frames.push_back(Grey(kWidth, kHeight, level));
  const int frameCount = static_cast<int>(seconds * 30);
  std::vector<double> written(frameCount, 0);
  // Written and seen on the media clock too, for where the time goes.
  std::vector<double> writtenClock(frameCount, 0);
  struct Seen {
    double at;
    int luma;
    double arrival, due;
  };
  std::vector<Seen> seen;
  seen.reserve(frameCount * 2);
  std::atomic<bool> done{false};
  std::thread samples([&] {
    while (!done) {
      double arrival = 0, due = 0;
      const int luma = consumer.NextCentre(kHeight, &arrival, &due);
      if (luma < 0) break;
      seen.push_back({Now(), luma, arrival, due});
    }
  });
  // Settle on the slate first.
  Sleep(500);
  const double cpuFeed = CpuSeconds(feed.Process());
  const double cpuHere = CpuSeconds(GetCurrentProcess());
  double writerCpu = 0;
  const LONG stampsFrom = stamps ? stamps->taken : 0;
  const double start = Now();
  // The app's clock is not the camera's. Writing a frame interval and a
  // ninth of a millisecond apart moves the writes across one whole interval
  // of the stream's over the run, so the figures cover every phase rather
  // than the one this run's start chose.
  const double writeInterval = 1 / 30.0 + 1 / 30.0 / frameCount;
  std::thread writer([&] {
    for (int k = 0; k < frameCount; ++k) {
      const double due = start + k * writeInterval;
      while (Now() < due) Sleep(1);
      const std::vector<BYTE>& frame = frames[k % kLevelCount];
      feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
      written[k] = Now();
      writtenClock[k] = MFGetSystemTime() / 1e7;
    }
    writerCpu = ThreadCpuSeconds(GetCurrentThread());
  });
  writer.join();
  const double elapsed = Now() - start;
  const double feedCpu = CpuSeconds(feed.Process()) - cpuFeed;
  const double sourceCpu = CpuSeconds(GetCurrentProcess()) - cpuHere - writerCpu;
  Sleep(200);
  done = true;
  samples.join();
  consumer.Stop();
  const LONG stampsTo = stamps ? stamps->taken : 0;

  // For each frame, the first sample showing it, after it was written and
  // before the next frame of the same level was.
  std::vector<double> latencies, toTick, tickToArrival, arrivalToHeld;
  int lateTicks = 0;
  // The shortest wait for a tick that still carried the frame: about how
  // long the frame takes from the write to the channel.
  double soonest = 1e9;
  size_t s = 0;
  for (int k = 0; k < frameCount; ++k) {
    const int luma = LumaOf(kLevels[k % kLevelCount]);
    const double until = k + 1 < frameCount ? written[k + 1] + 0.1 : written[k] + 0.2;
    while (s < seen.size() && seen[s].at < written[k]) ++s;
    for (size_t t = s; t < seen.size() && seen[t].at < until; ++t) {
      if (std::abs(seen[t].luma - luma) <= 3) {
        latencies.push_back((seen[t].at - written[k]) * 1000);
        // The frame's due time less whole intervals: the first tick after
        // the write, and how many ticks went by without it.
        const double interval = livesource::kFrameInterval / 1e7;
        const double wait = seen[t].due - writtenClock[k];
        const int missed = wait > 0 ? static_cast<int>(wait / interval) : 0;
        lateTicks += missed > 0 ? 1 : 0;
        if (missed == 0) soonest = std::min(soonest, wait * 1000);
        toTick.push_back((wait - missed * interval) * 1000);
        tickToArrival.push_back((seen[t].arrival - seen[t].due) * 1000);
        arrivalToHeld.push_back((seen[t].at - written[k] - (seen[t].arrival - writtenClock[k])) *
                                1000);
        break;
      }
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) {
    printf("latency: no frame was seen\n");
    return;
  }
  const double p50 = latencies[latencies.size() / 2];
  const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  const double p90 = latencies[latencies.size() * 9 / 10];
  printf(
      "%s: latency, last byte written to sample held, 1080p BGRA in, NV12 out, 30 fps: "
      "p50 %.1f ms, p90 %.1f ms, p99 %.1f ms over %zu of %d frames (target p99 <= 38.3 ms)\n",
      pipe, p50, p90, p99, latencies.size(), frameCount);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  auto high = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
  };
  printf(
      "%s:   of which: write to the next tick p50 %.1f ms; frames carried by a later tick "
      "than that %d of %zu (the soonest tick that carried one came %.1f ms after its write); tick "
      "to sample out p50 %.1f, p99 %.1f ms; sample out to held p50 "
      "%.1f, p99 %.1f ms\n",
      pipe, median(toTick), lateTicks, latencies.size(), soonest, median(tickToArrival),
      high(tickToArrival), median(arrivalToHeld), high(arrivalToHeld));
  printf(
      "%s: CPU at 1080p30 over %.1f s: feed host %.1f %% of a core, source and consumer "
      "%.1f %%, together %.1f %% (target <= 5 %%; the writer's own %.1f %% and the Wine "
      "server's are not counted)\n",
      pipe, elapsed, 100 * feedCpu / elapsed, 100 * sourceCpu / elapsed,
      100 * (feedCpu + sourceCpu) / elapsed, 100 * writerCpu / elapsed);
  if (stamps) {
    if (stampsTo - stampsFrom > static_cast<LONG>(feed::kFrameStampCount)) {
      printf("%s: more stamps than the log holds\n", pipe);
    } else {
      std::vector<feed::FrameStamp> taken;
      for (LONG i = stampsFrom; i < stampsTo; ++i) {
        taken.push_back(stamps->stamps[static_cast<UINT32>(i) % feed::kFrameStampCount]);
      }
      std::vector<BYTE> firstBytes;
      for (int k = 0; k < frameCount; ++k) firstBytes.push_back(kLevels[k % kLevelCount]);
      Breakdown(taken, written, firstBytes, pipe);
    }
  }
}

void Memory(HMODULE module) {
  constexpr UINT32 width = 320, height = 240;
  Feed feed;
  if (!feed.Start(L"bgra", width, height)) {
    printf("memory: the feed host did not start\n");
    return;
  }
  Consumer consumer(module, feed.Slot());
  if (!consumer.Start(640, 480)) return;
  std::atomic<bool> done{false};
  std::thread samples([&] {
    while (!done && consumer.NextCentre(480) >= 0) {
    }
  });
  std::vector<std::vector<BYTE>> frames = {Grey(width, height, 50), Grey(width, height, 150)};
  auto run = [&](int count) {
    for (int k = 0; k < count; ++k) {
      feed.Write(frames[k % 2].data(), static_cast<DWORD>(frames[k % 2].size()));
    }
  };
  run(500);
  Sleep(300);
  const Footprint feedBefore = FootprintOf(feed.Process());
  const Footprint hereBefore = FootprintOf(GetCurrentProcess());
  const double start = Now();
  run(10000);
  const double elapsed = Now() - start;
  Sleep(300);
  const Footprint feedAfter = FootprintOf(feed.Process());
  const Footprint hereAfter = FootprintOf(GetCurrentProcess());
  done = true;
  samples.join();
  consumer.Stop();
  printf(
      "memory over 10,000 frames (320x240 BGRA in at %.0f frames/s, 640x480 NV12 consumed): "
      "feed host %.1f -> %.1f MiB committed, %.1f -> %.1f MiB resident; source side %.1f -> "
      "%.1f MiB committed, %.1f -> %.1f MiB resident\n",
      10000 / elapsed, feedBefore.committed, feedAfter.committed, feedBefore.resident,
      feedAfter.resident, hereBefore.committed, hereAfter.committed, hereBefore.resident,
      hereAfter.resident);

  // One consumer started and stopped again and again, one sample each run.
  consumer.Start(640, 480);
  consumer.NextCentre(480);
  consumer.Stop();
  const Footprint feedStart = FootprintOf(feed.Process());
  const Footprint hereStart = FootprintOf(GetCurrentProcess());
  int served = 0;
  for (int i = 0; i < 100; ++i) {
    if (!consumer.Start(640, 480)) break;
    served += consumer.NextCentre(480) >= 0 ? 1 : 0;
    consumer.Stop();
  }
  Sleep(300);
  const Footprint feedEnd = FootprintOf(feed.Process());
  const Footprint hereEnd = FootprintOf(GetCurrentProcess());
  printf(
      "100 consumer starts and stops (%d served): feed host %.1f -> %.1f MiB committed; "
      "source side %.1f -> %.1f MiB committed\n",
      served, feedStart.committed, feedEnd.committed, hereStart.committed, hereEnd.committed);
}

// The feed host taking 1080p30 with nobody consuming: its reading alone.
void ReadingCpu(Feed& feed, const char* pipe, const char* reader = "the feed host") {
  const std::vector<BYTE> frame = Grey(kWidth, kHeight, 70);
  const double cpu = CpuSeconds(feed.Process());
  const double start = Now();
  for (int k = 0; k < 90; ++k) {
    while (Now() < start + k / 30.0) Sleep(1);
    feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
  }
  const double elapsed = Now() - start;
  printf("%s: CPU of %s reading 1080p30 with no consumer: %.1f %% of a core\n", pipe, reader,
         100 * (CpuSeconds(feed.Process()) - cpu) / elapsed);
}

bool InputRate(Feed& feed, const char* pipe) {
  const std::vector<BYTE> frame = Grey(kWidth, kHeight, 90);
  const double rate = RunsPerSecond(
      3, 1, [&] { return feed.Write(frame.data(), static_cast<DWORD>(frame.size())); });
  if (rate < 0) {
    printf("%s: the feed host stopped taking its input\n", pipe);
    return false;
  }
  printf(
      "%s: input taken by the feed host, 1080p BGRA: %.0f frames/s, %.0f MB/s (500 MB/s "
      "is 1080p60)\n",
      pipe, rate, rate * frame.size() / 1e6);
  return true;
}

// A bare reader of standard input: ReadFile into one frame buffer, as large
// as the frame, until the input ends. It says READY first, as the feed host
// does, and counts nothing else.
int ReadInput(size_t frameBytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "READY {00000000-0000-0000-0000-000000000000}\r\n", 46,
            &written, nullptr);
  std::vector<BYTE> frame(frameBytes);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  size_t filled = 0;
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(input, frame.data() + filled, static_cast<DWORD>(frameBytes - filled), &count,
                  nullptr) ||
        count == 0) {
      return 0;
    }
    filled = (filled + count) % frameBytes;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && wcscmp(argv[1], L"--read-input") == 0) {
    return ReadInput(static_cast<size_t>(kWidth) * kHeight * 4);
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
      FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    return 1;
  }
  const HMODULE module = LoadLibraryW((Folder() + L"QuillmereFeedSource.dll").c_str());
  if (!module) {
    printf("cannot load QuillmereFeedSource.dll\n");
    return 1;
  }
  std::vector<BYTE> from(static_cast<size_t>(kWidth) * kHeight * 4, 1), to(from.size());
  const double copyBgra = RunsPerSecond(1, 1, [&] {
    memcpy(to.data(), from.data(), from.size());
    return true;
  });
  const size_t nv12 = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  const double copyNv12 = RunsPerSecond(1, 1, [&] {
    memcpy(to.data(), from.data(), nv12);
    return true;
  });

  // `latency` alone: the latency figures and nothing else.
  const bool latencyOnly = argc == 2 && wcscmp(argv[1], L"latency") == 0;
  int status = 0;
  if (!latencyOnly && !Conversion(copyBgra)) status = 1;
  // The stamping feed host's log, named in its environment.
  const std::wstring stampsName =
      L"Local\\QuillmereFeedStamps-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE stampsSection = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(feed::FrameStampLog), stampsName.c_str());
  const auto* stamps = static_cast<const feed::FrameStampLog*>(
      stampsSection ? MapViewOfFile(stampsSection, FILE_MAP_READ, 0, 0, 0) : nullptr);
  // The app's pipe as most runtimes make it, and one with a buffer of a
  // mebibyte: under Wine the pipe's buffer decides what a read costs.
  const struct {
    const char* name;
    DWORD bytes;
  } pipes[] = {{"default pipe", 0}, {"1 MiB pipe", 1 << 20}};
  for (const auto& pipe : pipes) {
    Feed feed;
    if (!feed.Start(L"bgra", kWidth, kHeight, pipe.bytes)) {
      printf("the feed host did not start\n");
      return 1;
    }
    if (!latencyOnly) {
      if (pipe.bytes == 0 && !Delivery(feed, copyNv12)) status = 1;
      ReadingCpu(feed, pipe.name);
      Feed plain;
      if (plain.Start(L"bgra", kWidth, kHeight, pipe.bytes, true)) {
        ReadingCpu(plain, pipe.name, "a plain ReadFile loop into one frame buffer");
      }
    }
    LatencyAndCpu(module, feed, 10, pipe.name);
    if (!latencyOnly && !InputRate(feed, pipe.name)) status = 1;
    Feed stamping;
    if (stamps && stamping.Start(L"bgra", kWidth, kHeight, pipe.bytes, false, stampsName.c_str())) {
      const std::string label = std::string(pipe.name) + ", stamping host";
      LatencyAndCpu(module, stamping, 10, label.c_str(), stamps);
    } else {
      printf("%s: the stamping feed host did not start\n", pipe.name);
    }
  }
  if (!latencyOnly) Memory(module);
  if (stamps) UnmapViewOfFile(stamps);
  if (stampsSection) CloseHandle(stampsSection);
  MFShutdown();
  CoUninitialize();
  return status;
}
