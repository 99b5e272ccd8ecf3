// The shared input's latency under Wine, size by size: an app sending BGRA
// through quillmere::FeedCamera's shared input on a fixed schedule at the
// rate, a new grey each frame; the feed host's stamping build; and a
// consumer in this process that reaches the slot's source as the frame
// server does and keeps two sample requests outstanding. For each frame,
// from the return of Send to the consumer holding its first sample, beside
// the sum of the stages of one frame, each timed alone in the same run
// (the app's copy into the input section, the conversion, the source's
// copy into a sample, and a sample made new), and beside the same stages as
// the frames met them on their way: the feed host's stamps, the sample's
// device time and its arrival. Run from its folder: QuillmereFeedSource.dll
// beside it, and feedhost\ holding QuillmereFeedStamped.exe and the
// stand-in camera service.
//   QuillmereSharedInputBench.exe [--cpu] [--seconds <n>] [<width>x<height>@<fps> ...]
// With --cpu, bench/feed_bench.py answers its CPU marks from Linux's /proc.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "FeedBench.h"
#include "SlotReader.h"
#include "Timing.h"
#include "feed/FeedChannel.h"
#include "feed/FeedInput.h"
#include "feed/FrameExchange.h"
#include "feed/host/FrameConverter.h"
#include "feed/host/FrameStamps.h"
#include "libyuv.h"
#include "quillmere/FeedCamera.h"

namespace {

struct Case {
  UINT32 width, height, fps;
};

// Twelve greys, far enough apart in luma to tell each from the others.
constexpr int kLevelCount = 12;
BYTE Level(int k) {
  return static_cast<BYTE>(10 + 20 * (k % kLevelCount));
}

// Waits on the app's own schedule, as the pipe's latency does.
void WaitUntil(double due) {
  while (Now() < due) Sleep(1);
}

// Each stage of one frame alone, in ms, each timed once a frame interval
// on fresh frames as the pipeline meets them.
struct StagesAlone {
  std::vector<double> copyIn, conversion, copyOut, newSample, touchInput, touchOutput;
};

// An NV12 frame of the case's size in memory of the caller's, tightly packed.
feed::OutputFrame Nv12Output(const Case& c, BYTE* nv12) {
  return {true,
          c.width,
          c.height,
          {nv12, nv12 + static_cast<size_t>(c.width) * c.height},
          {static_cast<int>(c.width), static_cast<int>(c.width)}};
}

// The app's copy into its section and the conversion, each from a frame
// drawn just before, as an app draws it, into memory of their own.
void TimeHostStages(const Case& c, StagesAlone* alone) {
  const size_t bgraBytes = static_cast<size_t>(c.width) * c.height * 4;
  const size_t nv12Bytes = static_cast<size_t>(c.width) * c.height * 3 / 2;
  std::vector<BYTE> frame(bgraBytes), input(bgraBytes, 1), nv12(nv12Bytes, 1);
  feed::FrameConverter converter;
  const feed::InputFormat format = {feed::InputLayout::Bgra, c.width, c.height};
  const feed::OutputFrame output = Nv12Output(c, nv12.data());
  for (int k = 0; k < 21; ++k) {
    memset(frame.data(), Level(k), frame.size());
    const double before = Now();
    memcpy(input.data(), frame.data(), frame.size());
    const double copied = Now();
    converter.Convert(format, input.data(), output);
    const double converted = Now();
    // The first warms the converter's rows.
    if (k > 0) {
      alone->copyIn.push_back((copied - before) * 1000);
      alone->conversion.push_back((converted - copied) * 1000);
    }
    Sleep(1000 / c.fps);
  }
}

// A sample made new at the size and filled once, as a pool that misses
// makes one: the tracked sample, its 2-D buffer, and the first write of
// each of its pages.
void TimeNewSamples(const Case& c, StagesAlone* alone) {
  std::vector<BYTE> nv12(static_cast<size_t>(c.width) * c.height * 3 / 2, 100);
  for (int k = 0; k < 10; ++k) {
    const double before = Now();
    IMFSample* sample = nullptr;
    IMFMediaBuffer* buffer = nullptr;
    IMF2DBuffer* planar = nullptr;
    BYTE* scan = nullptr;
    LONG pitch = 0;
    bool filled =
        SUCCEEDED(MFCreateSample(&sample)) &&
        SUCCEEDED(MFCreate2DMediaBuffer(c.width, c.height, MAKEFOURCC('N', 'V', '1', '2'), FALSE,
                                        &buffer)) &&
        SUCCEEDED(sample->AddBuffer(buffer)) &&
        SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&planar))) &&
        SUCCEEDED(planar->Lock2D(&scan, &pitch));
    if (filled) {
      libyuv::CopyPlane(nv12.data(), static_cast<int>(c.width), scan, pitch,
                        static_cast<int>(c.width), static_cast<int>(c.height * 3 / 2));
      planar->Unlock2D();
    }
    if (planar) planar->Release();
    if (buffer) buffer->Release();
    if (sample) sample->Release();
    if (filled) alone->newSample.push_back((Now() - before) * 1000);
    Sleep(1000 / c.fps);
  }
}

// The first touch of a new section's three buffers, as each side now
// makes it when it maps them, and as the first frames through them made it
// before: of the input's BGRA buffers and of the source's NV12 ones.
void TimeFirstTouch(const Case& c, StagesAlone* alone) {
  const UINT32 sizes[] = {
      feed::InputBufferStride(c.width * c.height * 4),
      feed::AlignedToSection(feed::ChannelFrameBytes(feed::kFourccNv12, c.width, c.height))};
  for (int k = 0; k < 3; ++k) {
    for (int which = 0; which < 2; ++which) {
      const ULONGLONG bytes = 4096 + 3ull * sizes[which];
      const HANDLE section =
          CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                             static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
      BYTE* view =
          section ? static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
      if (view) {
        const double before = Now();
        feed::TouchBuffers(view + 4096, sizes[which], sizes[which]);
        (which == 0 ? alone->touchInput : alone->touchOutput).push_back((Now() - before) * 1000);
        UnmapViewOfFile(view);
      }
      if (section) CloseHandle(section);
    }
  }
}

// The source's copy of the slot's newest frame into a 2-D buffer of the
// size, by a producer of this process beside the consumer to come.
bool TimeSourceCopy(quillmere::FeedCamera& camera, const Case& c, StagesAlone* alone) {
  CLSID slot = {};
  CLSIDFromString(camera.Clsid(), &slot);
  SlotReader reader(slot, c.width, c.height);
  auto send = [&](const std::vector<BYTE>& frame) { camera.Send(frame.data(), frame.size()); };
  if (!reader.Made() || !reader.Arrive(30, send)) return false;
  std::vector<BYTE> frame(camera.FrameBytes());
  for (int k = 0; k < 20; ++k) {
    const BYTE grey = k % 2 ? 30 : 200;
    memset(frame.data(), grey, frame.size());
    camera.Send(frame.data(), frame.size());
    Sleep(1000 / c.fps);
    double took = 0;
    if (std::abs(reader.Fill(&took) - LumaOf(grey)) <= 2) alone->copyOut.push_back(took);
  }
  return !alone->copyOut.empty();
}

// One frame's way as it went: the app's Send, the feed host's stamps, and
// its first sample.
struct Way {
  double called, returned;  // Send, s on the counter
  double woke = -1, converted = -1, published = -1;
  double filled = -1, held = -1;
};

// Finds frame k's stamps: the first wake for its grey after its Send was
// called and before that grey came again, then the next conversion and
// publish of that grey.
void MatchStamps(const std::vector<feed::FrameStamp>& stamps, std::vector<Way>* ways) {
  auto is = [](const feed::FrameStamp& stamp, feed::FrameStage stage) {
    return stamp.stage == static_cast<UINT32>(stage);
  };
  size_t from = 0;
  for (size_t k = 0; k < ways->size(); ++k) {
    Way& way = (*ways)[k];
    const BYTE grey = Level(static_cast<int>(k));
    const double until =
        k + kLevelCount < ways->size() ? (*ways)[k + kLevelCount].called : way.called + 1;
    size_t i = from;
    while (i < stamps.size() && CounterSeconds(stamps[i].time) < way.called) ++i;
    from = i;
    for (; i < stamps.size() && CounterSeconds(stamps[i].time) < until; ++i) {
      if (stamps[i].first != grey) continue;
      const double at = CounterSeconds(stamps[i].time);
      if (way.woke < 0) {
        if (is(stamps[i], feed::FrameStage::Woke)) way.woke = at;
      } else if (way.converted < 0) {
        if (is(stamps[i], feed::FrameStage::Converted)) way.converted = at;
      } else if (is(stamps[i], feed::FrameStage::Published)) {
        way.published = at;
        break;
      }
    }
  }
}

struct Seen {
  double held, filled;
  int luma;
};

// Frame k's first sample: held after its Send was called, before its grey
// was sent again.
void MatchSamples(const std::vector<Seen>& seen, std::vector<Way>* ways) {
  size_t s = 0;
  for (size_t k = 0; k < ways->size(); ++k) {
    Way& way = (*ways)[k];
    const int luma = LumaOf(Level(static_cast<int>(k)));
    const double until =
        k + kLevelCount < ways->size() ? (*ways)[k + kLevelCount].called : way.called + 1;
    while (s < seen.size() && seen[s].held < way.called) ++s;
    for (size_t t = s; t < seen.size() && seen[t].held < until; ++t) {
      if (std::abs(seen[t].luma - luma) <= 3) {
        way.held = seen[t].held;
        way.filled = seen[t].filled;
        break;
      }
    }
  }
}

// Each value of a part over the frames that have both its ends, in ms.
template <typename Part>
std::vector<double> PartOf(const std::vector<Way>& ways, Part part) {
  std::vector<double> values;
  for (const Way& way : ways) {
    const double value = part(way);
    if (!std::isnan(value)) values.push_back(value * 1000);
  }
  return values;
}

double Between(double from, double to) {
  return from < 0 || to < 0 ? NAN : to - from;
}

// The worst but one: a short run's tail, which one outlier alone does not set.
double WorstButOne(std::vector<double> values) {
  if (values.size() < 2) return values.empty() ? 0 : values[0];
  std::sort(values.begin(), values.end());
  return values[values.size() - 2];
}

// Frames sent at the rate for `seconds`, from Send's return to the consumer
// holding the frame's first sample.
bool RunCase(HMODULE module, const feed::FrameStampLog* stamps, const std::wstring& stampsName,
             const Case& c, double seconds) {
  char label[64];
  snprintf(label, sizeof label, "%ux%u@%u", c.width, c.height, c.fps);
  static int count = 0;
  // A word of its own on the feed host's command line, by which
  // bench/feed_bench.py finds the process.
  const std::wstring tag = L"SharedBench" + std::to_wstring(++count);
  quillmere::FeedCamera camera;
  quillmere::FeedOptions options;
  options.friendlyName = tag;
  options.width = c.width;
  options.height = c.height;
  options.fps = c.fps;
  options.input = quillmere::FeedInput::Shared;
  options.hostPath = Folder() + L"feedhost\\QuillmereFeedStamped.exe";
  // Inherited by the feed host from here: only this thread starts processes.
  SetEnvironmentVariableW(L"QUILLMERE_FEED_STAMPS", stampsName.c_str());
  const HRESULT started = camera.Start(options, 30000);
  SetEnvironmentVariableW(L"QUILLMERE_FEED_STAMPS", nullptr);
  if (FAILED(started)) {
    printf("%s: the camera did not start: 0x%08lX\n", label, static_cast<unsigned long>(started));
    return false;
  }
  StagesAlone alone;
  TimeHostStages(c, &alone);
  TimeNewSamples(c, &alone);
  TimeFirstTouch(c, &alone);
  if (!TimeSourceCopy(camera, c, &alone)) {
    printf("%s: no frame reached the slot\n", label);
    return false;
  }
  CLSID slot = {};
  CLSIDFromString(camera.Clsid(), &slot);
  Consumer consumer(module, slot);
  if (!consumer.Start(c.width, c.height, c.fps)) {
    printf("%s: the consumer found no NV12 type of that size and rate, or did not start\n", label);
    return false;
  }
  const int frameCount = static_cast<int>(seconds * c.fps);
  std::vector<Way> ways(frameCount);
  std::vector<Seen> seen;
  seen.reserve(static_cast<size_t>(frameCount) * 2 + 64);
  std::atomic<bool> done{false}, finished{false};
  std::thread samples([&] {
    int outstanding = 0;
    for (; outstanding < 2 && consumer.Request(); ++outstanding) {
    }
    while (outstanding > 0) {
      Seen one = {0, -1, -1};
      one.luma = consumer.Take(c.height, nullptr, nullptr, &one.held, &one.filled);
      --outstanding;
      if (one.luma < 0) break;
      seen.push_back(one);
      if (!done && consumer.Request()) ++outstanding;
    }
    finished = true;
  });
  std::vector<BYTE> frame(camera.FrameBytes());
  // Settle on a frame first.
  for (int k = 0; k < 15; ++k) {
    memset(frame.data(), 5, frame.size());
    camera.Send(frame.data(), frame.size());
    Sleep(1000 / c.fps);
  }
  const UINT64 droppedBefore = camera.FramesDropped();
  const LONG stampsFrom = stamps->taken;
  const CpuSpan cpu(tag);
  const double start = Now();
  for (int k = 0; k < frameCount; ++k) {
    WaitUntil(start + static_cast<double>(k) / c.fps);
    // The app draws its frame, then hands it over.
    memset(frame.data(), Level(k), frame.size());
    ways[k].called = Now();
    camera.Send(frame.data(), frame.size());
    ways[k].returned = Now();
  }
  const double elapsed = Now() - start;
  const CpuShares shares = cpu.End();
  const UINT64 dropped = camera.FramesDropped() - droppedBefore;
  Sleep(300);
  done = true;
  AwaitOutstandingSamples(label, finished);
  samples.join();
  consumer.Stop();
  const LONG stampsTo = stamps->taken;

  // The conversion alone at the rate, in this process, for the feed host's
  // CPU beside it.
  CpuShares conversionShares = {false, 0, 0, 0, 0, 0};
  if (cpuDriven) {
    const size_t bgraBytes = static_cast<size_t>(c.width) * c.height * 4;
    std::vector<std::vector<BYTE>> inputs(3, std::vector<BYTE>(bgraBytes, 1));
    std::vector<BYTE> nv12(static_cast<size_t>(c.width) * c.height * 3 / 2, 1);
    for (int k = 0; k < 3; ++k) memset(inputs[k].data(), Level(k), bgraBytes);
    feed::FrameConverter converter;
    const feed::InputFormat format = {feed::InputLayout::Bgra, c.width, c.height};
    const feed::OutputFrame output = Nv12Output(c, nv12.data());
    const CpuSpan converting(tag);
    const double from = Now();
    for (int k = 0; k < frameCount; ++k) {
      WaitUntil(from + static_cast<double>(k) / c.fps);
      converter.Convert(format, inputs[k % 3].data(), output);
    }
    conversionShares = converting.End();
  }

  std::vector<feed::FrameStamp> taken;
  if (stampsTo - stampsFrom <= static_cast<LONG>(feed::kFrameStampCount)) {
    for (LONG i = stampsFrom; i < stampsTo; ++i) {
      taken.push_back(stamps->stamps[static_cast<UINT32>(i) % feed::kFrameStampCount]);
    }
  }
  MatchStamps(taken, &ways);
  MatchSamples(seen, &ways);
  int held = 0;
  for (const Seen& one : seen) held += one.held >= start && one.held <= start + elapsed ? 1 : 0;

  const std::vector<double> latency =
      PartOf(ways, [](const Way& w) { return Between(w.returned, w.held); });
  const std::vector<double> send =
      PartOf(ways, [](const Way& w) { return Between(w.called, w.returned); });
  const std::vector<double> wake =
      PartOf(ways, [](const Way& w) { return Between(w.returned, w.woke); });
  const std::vector<double> conversion =
      PartOf(ways, [](const Way& w) { return Between(w.woke, w.converted); });
  const std::vector<double> publish =
      PartOf(ways, [](const Way& w) { return Between(w.converted, w.published); });
  const std::vector<double> fill =
      PartOf(ways, [](const Way& w) { return Between(w.published, w.filled); });
  const std::vector<double> delivery =
      PartOf(ways, [](const Way& w) { return Between(w.filled, w.held); });
  const double sumAlone = Quantile(alone.conversion, 0.5) + Quantile(alone.copyOut, 0.5);

  printf(
      "%s, %.1f s: %d frames sent (%.1f a second), %llu dropped, %zu reached the consumer, "
      "which held %.1f samples a second\n",
      label, elapsed, frameCount, frameCount / elapsed, static_cast<unsigned long long>(dropped),
      latency.size(), held / elapsed);
  if (latency.empty()) {
    printf("%s:   no frame was seen\n", label);
    return false;
  }
  printf("%s:   Send's return to sample held: median %.2f, worst but one %.2f, worst %.2f ms\n",
         label, Quantile(latency, 0.5), WorstButOne(latency), Quantile(latency, 1));
  printf(
      "%s:   the stages alone, medians: conversion %.2f + the source's copy into a sample "
      "%.2f = %.2f ms; beside them the app's copy into the section %.2f, a sample made new "
      "and filled %.2f ms\n",
      label, Quantile(alone.conversion, 0.5), Quantile(alone.copyOut, 0.5), sumAlone,
      Quantile(alone.copyIn, 0.5), Quantile(alone.newSample, 0.5));
  printf(
      "%s:   the first touch of a new section's three buffers, once at its making: the "
      "app's %.1f, the source's %.1f ms\n",
      label, Quantile(alone.touchInput, 0.5), Quantile(alone.touchOutput, 0.5));
  printf(
      "%s:   on the way, medians (worst but one): Send %.2f (%.2f); its return to the feed "
      "host awake %.2f (%.2f), converted %.2f (%.2f), published %.3f (%.3f), the source's "
      "sample filled %.2f (%.2f), held %.2f (%.2f) ms; over %zu frames stamped\n",
      label, Quantile(send, 0.5), WorstButOne(send), Quantile(wake, 0.5), WorstButOne(wake),
      Quantile(conversion, 0.5), WorstButOne(conversion), Quantile(publish, 0.5),
      WorstButOne(publish), Quantile(fill, 0.5), WorstButOne(fill), Quantile(delivery, 0.5),
      WorstButOne(delivery), conversion.size());
  if (shares.known) {
    printf(
        "%s:   CPU from /proc, %% of one core: feed host %.1f; the conversion alone at the "
        "rate %.1f (%.2fx); this process (the app, the source and the consumer) %.1f; Wine's "
        "server %.1f; page faults a frame: the feed host %.1f, this process %.1f\n",
        label, shares.host, conversionShares.here,
        conversionShares.here > 0 ? shares.host / conversionShares.here : 0.0, shares.here,
        shares.server, shares.hostFaults / frameCount, shares.hereFaults / frameCount);
  } else {
    printf("%s:   CPU: %s\n", label, CpuUnknown());
  }
  fflush(stdout);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  if (argc > 1 && wcscmp(argv[1], L"--cpu") == 0) {
    cpuDriven = true;
    first = 2;
    // Each line as it is made, for the driver reading it.
    setvbuf(stdout, nullptr, _IONBF, 0);
  }
  double seconds = 6;
  if (argc > first + 1 && wcscmp(argv[first], L"--seconds") == 0) {
    seconds = _wtof(argv[first + 1]);
    first += 2;
  }
  std::vector<Case> cases;
  for (int i = first; i < argc; ++i) {
    Case c = {};
    if (swscanf(argv[i], L"%ux%u@%u", &c.width, &c.height, &c.fps) != 3 || c.fps == 0) {
      fprintf(stderr,
              "usage: QuillmereSharedInputBench [--cpu] [--seconds <n>] [<width>x<height>@<fps> "
              "...]\n");
      return 2;
    }
    cases.push_back(c);
  }
  if (cases.empty()) {
    cases = {{1280, 720, 30},  {1280, 720, 60},  {1920, 1080, 30}, {1920, 1080, 60},
             {2560, 1440, 30}, {2560, 1440, 60}, {3840, 2160, 30}, {3840, 2160, 60}};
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
  // The stamping feed host's log, named in its environment.
  const std::wstring stampsName =
      L"Local\\QuillmereFeedStamps-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE stampsSection = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(feed::FrameStampLog), stampsName.c_str());
  const auto* stamps = static_cast<const feed::FrameStampLog*>(
      stampsSection ? MapViewOfFile(stampsSection, FILE_MAP_READ, 0, 0, 0) : nullptr);
  if (!stamps) {
    printf("no section for the feed host's stamps\n");
    return 1;
  }
  printf(
      "The shared input: BGRA in through quillmere::FeedCamera at the rate, NV12 of the same "
      "size out, two requests outstanding\n");
  int status = 0;
  for (const Case& c : cases) {
    if (!RunCase(module, stamps, stampsName, c, seconds)) status = 1;
  }
  UnmapViewOfFile(stamps);
  CloseHandle(stampsSection);
  MFShutdown();
  CoUninitialize();
  return status;
}
