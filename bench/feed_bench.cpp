// The feed's figures under Wine, each beside the copy of one frame measured
// in the same run: conversion of 1080p BGRA to NV12 on one core; the
// source's delivery of one 1080p NV12 frame from the channel into a sample;
// the feed host reading 1080p30 with nobody consuming, beside a bare
// ReadFile loop; how fast the feed host takes its input; the latency from
// the app's write of a frame to a consumer holding its sample, with two
// requests outstanding, at 1280x720 and 1920x1080, 30 and 60 frames a
// second, through the feed host's stamping build, beside the sum of the
// frame's parts from the same run; and memory across 10,000 frames and 100
// consumer starts and stops. Run from its folder: QuillmereFeedSource.dll
// beside it, and the folder feedhost holding QuillmereFeed.exe, its stamping
// build and the stand-in camera service. The argument `latency` runs the
// latency figures alone. CPU comes from bench/feed_bench.py, which runs this
// program with --cpu and answers its CPU marks from Linux's /proc: under
// Wine, GetProcessTimes on another process gives the caller's own times.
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
#include "SlotReader.h"
#include "feed/host/FrameConverter.h"
#include "feed/host/FrameStamps.h"

namespace {

constexpr UINT32 kWidth = 1920, kHeight = 1080;

// A live thread's own CPU: Wine gives a thread's times truly (it reads them
// from Linux), unlike another process's; read by the thread itself before
// it ends, since Wine gives an ended thread none.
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
  // `stamps`, the feed host's stamping build, logging into that section;
  // `fps`, the feed's rate, left off the command line at 30.
  bool Start(const wchar_t* format, UINT32 width, UINT32 height, DWORD pipeBytes = 0,
             bool plain = false, const wchar_t* stamps = nullptr, UINT32 fps = 30) {
    // A word of its own on the command line, by which bench/feed_bench.py
    // finds the process.
    static int count = 0;
    tag_ = L"FeedBench" + std::to_wstring(++count);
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
    std::wstring command = L"\"" + program + L"\" " + (plain ? L"--read-input " : L"") + tag_ +
                           L" " + format + L" " + std::to_wstring(width) + L"x" +
                           std::to_wstring(height);
    if (fps != 30) command += L"@" + std::to_wstring(fps);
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
  const std::wstring& Tag() const { return tag_; }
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
  std::wstring tag_;
};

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
  SlotReader reader(feed.Slot(), kWidth, kHeight);
  if (!reader.Made()) return false;
  if (!reader.Arrive(200, [&](const std::vector<BYTE>& frame) {
        feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
      })) {
    printf("delivery: the frame never reached the source\n");
    return false;
  }
  const double rate = RunsPerSecond(2, 1, [&] {
    reader.Fill();
    return true;
  });
  printf(
      "delivery of one 1080p NV12 frame from the channel into a 2-D sample buffer: %.0f "
      "frames/s (target >= 5000)\n",
      rate);
  printf("  beside it, memcpy of one 1080p NV12 frame: %.0f frames/s\n", copyNv12);
  return true;
}

// The copy of a frame from the channel into a sample, as the stream makes
// it: each a fresh frame, one a frame interval, in ms. Empty when no frame
// came.
std::vector<double> CopyTimes(Feed& feed, UINT32 width, UINT32 height, UINT32 fps) {
  std::vector<double> took;
  SlotReader reader(feed.Slot(), width, height);
  if (!reader.Made() || !reader.Arrive(30, [&](const std::vector<BYTE>& frame) {
        feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
      }))
    return took;
  for (int k = 0; k < 40; ++k) {
    const BYTE grey = k % 2 ? 30 : 200;
    const std::vector<BYTE> frame = Grey(width, height, grey);
    feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
    Sleep(1000 / fps);
    double one = 0;
    if (std::abs(reader.Fill(&one) - LumaOf(grey)) <= 2) took.push_back(one);
  }
  return took;
}

// Where each frame's time went inside the feed host, from the stamps of its
// benchmark build, in ms: the app's write call to the frame's last byte
// read (the pipe's delivery), the converter's wake, the conversion, and its
// publishing into the consumer's section; and, frame by frame, when it was
// published, in ms on the performance counter (-1 when not).
struct FrameParts {
  std::vector<double> pipe, toAwake, conversion, toPublished;
  std::vector<double> published;
};

// Each frame written is matched to its stamps by its first byte: the first
// read of its level after its write call, then the next stages of that
// level. `calls` is when each write was called, on the performance counter.
FrameParts PartsOf(const std::vector<feed::FrameStamp>& stamps, const std::vector<double>& calls,
                   const std::vector<BYTE>& firstBytes) {
  auto stage = [](const feed::FrameStamp& stamp, feed::FrameStage wanted) {
    return stamp.stage == static_cast<UINT32>(wanted);
  };
  FrameParts parts;
  parts.published.assign(calls.size(), -1);
  for (size_t k = 0; k < calls.size(); ++k) {
    size_t read = 0;
    while (read < stamps.size() &&
           !(stage(stamps[read], feed::FrameStage::Read) && stamps[read].first == firstBytes[k] &&
             CounterSeconds(stamps[read].time) >= calls[k])) {
      ++read;
    }
    if (read == stamps.size() || CounterSeconds(stamps[read].time) > calls[k] + 0.15) continue;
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
    // A frame the converter passed over for a newer one has no later stages.
    if (from >= stamps.size()) continue;
    auto at = [&](size_t i) { return CounterSeconds(stamps[i].time) * 1000; };
    parts.pipe.push_back(at(read) - calls[k] * 1000);
    parts.toAwake.push_back(at(found[0]) - at(read));
    parts.conversion.push_back(at(found[1]) - at(found[0]));
    parts.toPublished.push_back(at(found[2]) - at(found[1]));
    parts.published[k] = at(found[2]);
  }
  return parts;
}

const char* Verdict(bool met) {
  return met ? "met" : "missed";
}

// The app's write of each frame to a consumer holding its sample, with two
// sample requests outstanding so that one always waits for the next frame,
// through the stamping feed host, beside the sum of the frame's parts in
// the same run; at 60 fps also the distinct frames the consumer got.
bool Latency(HMODULE module, const feed::FrameStampLog* stamps, const wchar_t* stampsName,
             UINT32 width, UINT32 height, UINT32 fps, double seconds) {
  char label[64];
  snprintf(label, sizeof label, "%ux%u@%u", width, height, fps);
  Feed feed;
  if (!feed.Start(L"bgra", width, height, 0, false, stampsName, fps)) {
    printf("%s: the stamping feed host did not start\n", label);
    return false;
  }
  const std::vector<double> copies = CopyTimes(feed, width, height, fps);
  if (copies.empty()) {
    printf("%s: no frame reached the slot\n", label);
    return false;
  }
  Consumer consumer(module, feed.Slot());
  if (!consumer.Start(width, height, fps)) {
    printf("%s: the consumer found no NV12 type of that size and rate, or did not start\n", label);
    return false;
  }
  // Twelve greys, far enough apart in luma to tell each from the others.
  constexpr int kLevelCount = 12;
  std::vector<std::vector<BYTE>> frames;
  std::vector<BYTE> levels;
  for (int n = 0; n < kLevelCount; ++n) {
    levels.push_back(static_cast<BYTE>(10 + 20 * n));
    frames.push_back(Grey(width, height, levels.back()));
  }
  const int frameCount = static_cast<int>(seconds * fps);
  std::vector<double> calls(frameCount, 0), returns(frameCount, 0);
  struct Seen {
    double held;
    int luma;
  };
  std::vector<Seen> seen;
  seen.reserve(static_cast<size_t>(frameCount) * 2 + 64);
  std::atomic<bool> done{false}, finished{false};
  std::thread samples([&] {
    int outstanding = 0;
    for (; outstanding < 2 && consumer.Request(); ++outstanding) {
    }
    while (outstanding > 0) {
      double held = 0;
      const int luma = consumer.Take(height, nullptr, nullptr, &held);
      --outstanding;
      if (luma < 0) break;
      seen.push_back({held, luma});
      if (!done && consumer.Request()) ++outstanding;
    }
    finished = true;
  });
  // Settle on the slate first.
  Sleep(500);
  const LONG stampsFrom = stamps->taken;
  const CpuSpan cpu(feed.Tag());
  double writerCpu = 0;
  const double start = Now();
  // An app sending at the rate on a fixed schedule of its own; a write the
  // pipe held past its frame's time is followed at once by the next.
  std::thread writer([&] {
    for (int k = 0; k < frameCount; ++k) {
      const double due = start + static_cast<double>(k) / fps;
      while (Now() < due) Sleep(1);
      const std::vector<BYTE>& frame = frames[k % kLevelCount];
      calls[k] = Now();
      feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
      returns[k] = Now();
    }
    writerCpu = ThreadCpuSeconds(GetCurrentThread());
  });
  writer.join();
  const double elapsed = Now() - start;
  const CpuShares shares = cpu.End();
  Sleep(200);
  done = true;
  AwaitOutstandingSamples(label, finished);
  samples.join();
  consumer.Stop();
  const LONG stampsTo = stamps->taken;

  std::vector<feed::FrameStamp> taken;
  if (stampsTo - stampsFrom <= static_cast<LONG>(feed::kFrameStampCount)) {
    for (LONG i = stampsFrom; i < stampsTo; ++i) {
      taken.push_back(stamps->stamps[static_cast<UINT32>(i) % feed::kFrameStampCount]);
    }
  }
  std::vector<BYTE> firstBytes;
  for (int k = 0; k < frameCount; ++k) firstBytes.push_back(levels[k % kLevelCount]);
  const FrameParts parts = PartsOf(taken, calls, firstBytes);
  // Each frame's first sample after its write call, and before the next
  // frame of its level was written; and from the frame's publishing to that
  // sample held, the source's part.
  std::vector<double> latencies, writes, waited;
  size_t s = 0;
  for (int k = 0; k < frameCount; ++k) {
    writes.push_back((returns[k] - calls[k]) * 1000);
    const int luma = LumaOf(levels[k % kLevelCount]);
    const double until = k + kLevelCount < frameCount ? calls[k + kLevelCount] : calls[k] + 0.5;
    while (s < seen.size() && seen[s].held < calls[k]) ++s;
    for (size_t t = s; t < seen.size() && seen[t].held < until; ++t) {
      if (std::abs(seen[t].luma - luma) <= 3) {
        latencies.push_back((seen[t].held - calls[k]) * 1000);
        if (parts.published[k] >= 0) waited.push_back(seen[t].held * 1000 - parts.published[k]);
        break;
      }
    }
  }
  // The samples held while the app sent, and how many of them showed a
  // frame other than the sample before.
  int held = 0, distinct = 0;
  for (size_t t = 1; t < seen.size(); ++t) {
    if (seen[t].held < start || seen[t].held > start + elapsed) continue;
    ++held;
    if (std::abs(seen[t].luma - seen[t - 1].luma) > 3) ++distinct;
  }
  printf(
      "%s, BGRA in, NV12 out, two requests outstanding, %.1f s: the app wrote %.1f frames/s "
      "(a write took p50 %.2f, p99 %.2f ms); the consumer held %.1f samples/s\n",
      label, elapsed, frameCount / elapsed, Quantile(writes, 0.5), Quantile(writes, 0.99),
      held / elapsed);
  if (latencies.empty()) {
    printf("%s:   no frame was seen\n", label);
    return false;
  }
  const double p50 = Quantile(latencies, 0.5), p99 = Quantile(latencies, 0.99);
  if (parts.pipe.empty()) {
    printf(
        "%s:   write to sample held p50 %.2f, p99 %.2f ms over %zu of %d frames; the feed "
        "host's stamps matched no frame\n",
        label, p50, p99, latencies.size(), frameCount);
    return false;
  }
  const double sum =
      Quantile(parts.pipe, 0.5) + Quantile(parts.conversion, 0.5) + Quantile(copies, 0.5);
  printf(
      "%s:   write to sample held p50 %.2f ms (target <= the sum + 3 = %.2f: %s), p99 %.2f ms "
      "(target <= the sum + 10 = %.2f: %s), over %zu of %d frames\n",
      label, p50, sum + 3, Verdict(p50 <= sum + 3), p99, sum + 10, Verdict(p99 <= sum + 10),
      latencies.size(), frameCount);
  printf(
      "%s:   the sum of its parts' p50s %.2f ms: the pipe's delivery (write call to the frame's "
      "last byte read) %.2f + the conversion %.2f + the copy into the sample %.2f (p99s %.2f, "
      "%.2f and %.2f ms; over %zu frames, and %zu copies); besides them, read to converter "
      "awake p50 %.2f, converted to published p50 %.3f, published to sample held p50 %.2f, "
      "p99 %.2f ms\n",
      label, sum, Quantile(parts.pipe, 0.5), Quantile(parts.conversion, 0.5), Quantile(copies, 0.5),
      Quantile(parts.pipe, 0.99), Quantile(parts.conversion, 0.99), Quantile(copies, 0.99),
      parts.pipe.size(), copies.size(), Quantile(parts.toAwake, 0.5),
      Quantile(parts.toPublished, 0.5), Quantile(waited, 0.5), Quantile(waited, 0.99));
  if (fps == 60) {
    printf("%s:   distinct frames the consumer got: %.1f a second (target 60: %s)\n", label,
           distinct / elapsed, Verdict(distinct / elapsed >= 59.5));
  }
  if (shares.known) {
    const double writer = 100 * writerCpu / elapsed;
    printf(
        "%s:   CPU from /proc, %% of one core: feed host %.1f; this process %.1f (its writer "
        "thread %.1f, the source and consumer %.1f); Wine's server %.1f\n",
        label, shares.host, shares.here, writer, shares.here - writer, shares.server);
  } else {
    printf("%s:   CPU: %s\n", label, CpuUnknown());
  }
  return true;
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
  const CpuSpan cpu(feed.Tag());
  const double start = Now();
  for (int k = 0; k < 90; ++k) {
    while (Now() < start + k / 30.0) Sleep(1);
    feed.Write(frame.data(), static_cast<DWORD>(frame.size()));
  }
  const CpuShares shares = cpu.End();
  if (!shares.known) {
    printf("%s: CPU of %s reading 1080p30 with no consumer: %s\n", pipe, reader, CpuUnknown());
    return;
  }
  printf(
      "%s: CPU from /proc, %% of one core, %s reading 1080p30 with no consumer: %.1f; this "
      "process, writing, %.1f; Wine's server %.1f\n",
      pipe, reader, shares.host, shares.here, shares.server);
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
  if (argc == 5 && wcscmp(argv[1], L"--read-input") == 0) {
    return ReadInput(static_cast<size_t>(kWidth) * kHeight * 4);
  }
  cpuDriven = argc > 1 && wcscmp(argv[1], L"--cpu") == 0;
  // Each line as it is made, for the driver reading it.
  if (cpuDriven) setvbuf(stdout, nullptr, _IONBF, 0);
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
  const bool latencyOnly = argc > 1 && wcscmp(argv[argc - 1], L"latency") == 0;
  int status = 0;
  if (!latencyOnly && !Conversion(copyBgra)) status = 1;
  // The app's pipe as most runtimes make it, and one with a buffer of a
  // mebibyte: under Wine the pipe's buffer decides what a read costs.
  const struct {
    const char* name;
    DWORD bytes;
  } pipes[] = {{"default pipe", 0}, {"1 MiB pipe", 1 << 20}};
  for (const auto& pipe : pipes) {
    if (latencyOnly) break;
    Feed feed;
    if (!feed.Start(L"bgra", kWidth, kHeight, pipe.bytes)) {
      printf("the feed host did not start\n");
      return 1;
    }
    if (pipe.bytes == 0 && !Delivery(feed, copyNv12)) status = 1;
    ReadingCpu(feed, pipe.name);
    Feed plain;
    if (plain.Start(L"bgra", kWidth, kHeight, pipe.bytes, true)) {
      ReadingCpu(plain, pipe.name, "a plain ReadFile loop into one frame buffer");
    }
    if (!InputRate(feed, pipe.name)) status = 1;
  }
  // The stamping feed host's log, named in its environment.
  const std::wstring stampsName =
      L"Local\\QuillmereFeedStamps-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE stampsSection = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(feed::FrameStampLog), stampsName.c_str());
  const auto* stamps = static_cast<const feed::FrameStampLog*>(
      stampsSection ? MapViewOfFile(stampsSection, FILE_MAP_READ, 0, 0, 0) : nullptr);
  if (!stamps) {
    printf("latency: no section for the feed host's stamps\n");
    status = 1;
  }
  const struct { UINT32 width, height; } sizes[] = {{1280, 720}, {1920, 1080}};
  for (const auto& size : sizes) {
    for (UINT32 fps : {30u, 60u}) {
      if (stamps && !Latency(module, stamps, stampsName.c_str(), size.width, size.height, fps, 8)) {
        status = 1;
      }
    }
  }
  if (!latencyOnly) Memory(module);
  if (stamps) UnmapViewOfFile(stamps);
  if (stampsSection) CloseHandle(stampsSection);
  MFShutdown();
  CoUninitialize();
  return status;
}
