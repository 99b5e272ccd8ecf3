// The feed's two inputs, as an app uses them through the C++ client, in the
// roles bench/feed_input_bench.py runs as processes of their own, so that
// Linux counts each one's CPU apart:
//   send <pipe|shared> <fps> <seconds>   the app: a FeedCamera over
//       feedhost\QuillmereFeed.exe, 1080p BGRA. Says "READY <slot>", waits
//       for a line on its input, sends a frame each 1/fps s on a fixed
//       schedule, and says "SENT <sent> <dropped> <seconds> <Send p50 ms>
//       <Send p99 ms>", then "CLOSED <exit status>".
//   consume <slot>   a consumer of the slot, NV12 1080p, taking a sample
//       each 1/30 s until its input ends; says "STARTED", then "TOOK <n>".
//   convert <fps> <seconds>   the conversion alone: three 1080p BGRA frames
//       in turn into one NV12 frame, each 1/fps s; says "CONVERTED <n>".
// Run from its folder: QuillmereFeedSource.dll beside it, QuillmereFeed.exe
// and the stand-in camera service in feedhost\.
#include <windows.h>
#include <mfapi.h>
#include <stdio.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeedBench.h"
#include "Timing.h"
#include "feed/host/FrameConverter.h"
#include "quillmere/FeedCamera.h"

namespace {

constexpr UINT32 kWidth = 1920, kHeight = 1080;

void WaitForLine() {
  char c = 0;
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &count, nullptr) && count == 1 &&
         c != '\n') {
  }
}

void Say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

// Calls `step(n)` for n = 0, 1, ... each 1/fps s from now, on a fixed
// schedule, for `seconds`; returns the seconds it took.
template <typename Step>
double Paced(double fps, double seconds, Step step) {
  const double start = Now();
  const int frames = static_cast<int>(fps * seconds);
  for (int n = 0; n < frames; ++n) {
    // Sleeps only: a spin would count as the app's CPU.
    const double wait = start + n / fps - Now();
    if (wait > 0) Sleep(static_cast<DWORD>(wait * 1000));
    step(n);
  }
  return Now() - start;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * (values.size() - 1))];
}

int Send(bool shared, double fps, double seconds) {
  quillmere::FeedCamera camera;
  quillmere::FeedOptions options;
  options.friendlyName = L"Input Bench";
  options.width = kWidth;
  options.height = kHeight;
  options.hostPath = Folder() + L"feedhost\\QuillmereFeed.exe";
  options.input = shared ? quillmere::FeedInput::Shared : quillmere::FeedInput::Pipe;
  options.onStreaming = [](bool streaming) { Say(streaming ? "STREAMING" : "IDLE"); };
  const HRESULT hr = camera.Start(options, 30000);
  if (FAILED(hr)) {
    printf("FAILED 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  printf("READY %ls\n", camera.Clsid());
  fflush(stdout);
  WaitForLine();
  // Three frames of different greys, so that each is written anew.
  std::vector<std::vector<BYTE>> frames;
  for (BYTE grey : {60, 120, 180}) frames.emplace_back(camera.FrameBytes(), grey);
  std::vector<double> sends;
  const double took = Paced(fps, seconds, [&](int n) {
    const double before = Now();
    camera.Send(frames[n % 3].data(), frames[n % 3].size());
    sends.push_back((Now() - before) * 1000);
  });
  printf("SENT %llu %llu %.3f %.2f %.2f\n", static_cast<unsigned long long>(camera.FramesSent()),
         static_cast<unsigned long long>(camera.FramesDropped()), took, Percentile(sends, 0.5),
         Percentile(sends, 0.99));
  fflush(stdout);
  printf("CLOSED %d\n", camera.Close(30000));
  return 0;
}

int Consume(const wchar_t* slotText) {
  CLSID slot = {};
  if (FAILED(CLSIDFromString(slotText, &slot))) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION))) {
    return 1;
  }
  const HMODULE module = LoadLibraryW((Folder() + L"QuillmereFeedSource.dll").c_str());
  int status = 1;
  if (module) {
    Consumer consumer(module, slot);
    if (consumer.Start(kWidth, kHeight)) {
      Say("STARTED");
      // Samples at the camera's rate until its input ends, which a thread
      // of its own waits for.
      static volatile LONG ended = 0;
      const HANDLE waiter = CreateThread(
          nullptr, 0,
          [](void*) -> DWORD {
            WaitForLine();
            InterlockedExchange(&ended, 1);
            return 0;
          },
          nullptr, 0, nullptr);
      unsigned long took = 0;
      const double start = Now();
      for (unsigned long n = 0; !ended; ++n) {
        const double wait = start + n / 30.0 - Now();
        if (wait > 0) Sleep(static_cast<DWORD>(wait * 1000));
        if (consumer.NextCentre(kHeight) >= 0) ++took;
      }
      if (waiter) {
        WaitForSingleObject(waiter, INFINITE);
        CloseHandle(waiter);
      }
      consumer.Stop();
      printf("TOOK %lu\n", took);
      status = 0;
    } else {
      Say("FAILED start");
    }
  }
  MFShutdown();
  CoUninitialize();
  return status;
}

int Convert(double fps, double seconds) {
  std::vector<std::vector<BYTE>> frames;
  for (BYTE grey : {60, 120, 180})
    frames.emplace_back(static_cast<size_t>(kWidth) * kHeight * 4, grey);
  std::vector<BYTE> nv12(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  feed::FrameConverter converter;
  const feed::InputFormat format = {feed::InputLayout::Bgra, kWidth, kHeight};
  const feed::OutputFrame output = {
      true, kWidth, kHeight, {nv12.data(), nv12.data() + kWidth * kHeight}, {kWidth, kWidth}};
  Say("READY");
  WaitForLine();
  unsigned long converted = 0;
  Paced(fps, seconds, [&](int n) {
    if (SUCCEEDED(converter.Convert(format, frames[n % 3].data(), output))) ++converted;
  });
  printf("CONVERTED %lu\n", converted);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"send" && argc == 5) {
    return Send(wcscmp(argv[2], L"shared") == 0, _wtof(argv[3]), _wtof(argv[4]));
  }
  if (role == L"consume" && argc == 3) return Consume(argv[2]);
  if (role == L"convert" && argc == 4) return Convert(_wtof(argv[2]), _wtof(argv[3]));
  fprintf(stderr,
          "usage: QuillmereFeedInputBench send <pipe|shared> <fps> <seconds> | consume <slot> | "
          "convert <fps> <seconds>\n");
  return 2;
}
