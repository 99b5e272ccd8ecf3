#pragma once
// What the feed's benchmarks share: the folder they run from, and a
// consumer of one slot in the benchmark's own process, which reaches the
// slot's source as the frame server does and takes its samples.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Timing.h"

// The running program's folder, with its final backslash.
inline std::wstring Folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, length);
  return file.substr(0, file.find_last_of(L'\\') + 1);
}

// Whether bench/feed_bench.py runs this program and answers its CPU marks.
inline bool cpuDriven = false;

inline std::string ReadLine() {
  std::string line;
  char c = 0;
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &count, nullptr) && count == 1 &&
         c != '\n') {
    line += c;
  }
  return line;
}

// The CPU of one stretch of the run, each process's from Linux's /proc, as
// % of one core: the feed host named by `tag`, this process, and Wine's
// server; and the page faults of the first two. Unknown when no driver
// answers, or the host was not found.
struct CpuShares {
  bool known;
  double host, here, server;
  double hostFaults, hereFaults;
};
class CpuSpan {
 public:
  explicit CpuSpan(const std::wstring& tag) {
    if (!cpuDriven) return;
    printf("CPU begin %ls\n", tag.c_str());
    fflush(stdout);
    ReadLine();
  }
  CpuShares End() const {
    CpuShares shares = {false, 0, 0, 0, 0, 0};
    if (!cpuDriven) return shares;
    printf("CPU end\n");
    fflush(stdout);
    shares.known = sscanf(ReadLine().c_str(), "%lf %lf %lf %lf %lf", &shares.host, &shares.here,
                          &shares.server, &shares.hostFaults, &shares.hereFaults) >= 3 &&
                   shares.host >= 0;
    return shares;
  }
};

// Why a stretch's CPU is not known.
inline const char* CpuUnknown() {
  return cpuDriven ? "the feed host's process was not found"
                   : "not counted; bench/feed_bench.py runs this program to count it";
}

// Waits for the consumer's outstanding samples: the stream repeats its last
// frame while none comes, so they come within a few intervals, and a run
// whose samples do not is no run to report.
inline void AwaitOutstandingSamples(const char* label, const std::atomic<bool>& finished) {
  for (int i = 0; i < 100 && !finished; ++i) Sleep(100);
  if (!finished) {
    printf("%s: the consumer's outstanding samples did not come within 10 s\n", label);
    fflush(stdout);
    ExitProcess(1);
  }
}

inline std::vector<BYTE> Grey(UINT32 width, UINT32 height, BYTE level) {
  std::vector<BYTE> frame(static_cast<size_t>(width) * height * 4, level);
  return frame;
}

inline int LumaOf(BYTE grey) {
  return 16 + (grey * 219 + 127) / 255;
}

inline double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(values.size() * q))];
}

// MFSampleExtension_DeviceTimestamp, which MinGW-w64 10 lacks: when the
// source filled the sample, on the performance counter in 100 ns units.
constexpr GUID kDeviceTimestamp = {
    0x8F3E35E7, 0x2DCD, 0x4887, {0x86, 0x22, 0x2A, 0x58, 0xBA, 0xA6, 0x52, 0xB0}};

// A consumer that reaches a slot's source as the frame server does.
class Consumer {
 public:
  Consumer(HMODULE module, REFCLSID slot) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (!get || FAILED(get(slot, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return;
    factory->CreateInstance(nullptr, IID_IMFActivate, reinterpret_cast<void**>(&activate_));
    factory->Release();
    if (activate_)
      activate_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(&source_));
  }
  ~Consumer() {
    if (stream_) stream_->Release();
    if (source_) {
      source_->Shutdown();
      source_->Release();
    }
    if (activate_) activate_->Release();
  }
  // Starts the stream in NV12 at the size, and at `fps` frames a second
  // when it is not 0 (else the first NV12 type of the size).
  bool Start(UINT32 width, UINT32 height, UINT32 fps = 0) {
    if (!source_) return false;
    IMFPresentationDescriptor* descriptor = nullptr;
    IMFStreamDescriptor* streamDescriptor = nullptr;
    IMFMediaTypeHandler* handler = nullptr;
    BOOL selected = FALSE;
    bool chosen = false;
    if (SUCCEEDED(source_->CreatePresentationDescriptor(&descriptor)) &&
        SUCCEEDED(descriptor->GetStreamDescriptorByIndex(0, &selected, &streamDescriptor)) &&
        SUCCEEDED(streamDescriptor->GetMediaTypeHandler(&handler))) {
      for (DWORD i = 0; !chosen; ++i) {
        IMFMediaType* type = nullptr;
        if (FAILED(handler->GetMediaTypeByIndex(i, &type))) break;
        GUID subtype = GUID_NULL;
        UINT32 w = 0, h = 0;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        UINT32 numerator = 0, denominator = 0;
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
        MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator);
        if (subtype == MFVideoFormat_NV12 && w == width && h == height &&
            (fps == 0 || (denominator != 0 && numerator == fps * denominator))) {
          chosen = SUCCEEDED(handler->SetCurrentMediaType(type));
        }
        type->Release();
      }
    }
    PROPVARIANT position;
    PropVariantInit(&position);
    bool started = chosen && SUCCEEDED(source_->Start(descriptor, nullptr, &position));
    if (handler) handler->Release();
    if (streamDescriptor) streamDescriptor->Release();
    if (descriptor) descriptor->Release();
    while (started) {
      IMFMediaEvent* event = nullptr;
      if (FAILED(source_->GetEvent(0, &event))) return false;
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      if (type == MENewStream || type == MEUpdatedStream) {
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        if (stream_) stream_->Release();
        stream_ = nullptr;
        if (value.vt == VT_UNKNOWN) {
          value.punkVal->QueryInterface(IID_IMFMediaStream, reinterpret_cast<void**>(&stream_));
        }
        PropVariantClear(&value);
      }
      event->Release();
      if (type == MESourceStarted) break;
    }
    width_ = width;
    return started && stream_ && Expect(stream_, MEStreamStarted);
  }
  bool Stop() {
    return SUCCEEDED(source_->Stop()) && Expect(source_, MESourceStopped) &&
           Expect(stream_, MEStreamStopped);
  }
  // Requests a sample, waits for it, and returns the luma at its centre; -1
  // when none came. `arrival`, when given, is when the sample came, before
  // its buffer is read, and `due` its presentation time, both on the media
  // clock in seconds.
  int NextCentre(UINT32 height, double* arrival = nullptr, double* due = nullptr) {
    return Request() ? Take(height, arrival, due) : -1;
  }
  // The two halves of NextCentre, for a consumer that keeps more than one
  // request outstanding. `held`, when given, is when the sample came on the
  // performance counter (Timing.h's clock), and `filled` when the source
  // filled it, on the same clock (its device timestamp).
  bool Request() { return SUCCEEDED(stream_->RequestSample(nullptr)); }
  int Take(UINT32 height, double* arrival = nullptr, double* due = nullptr, double* held = nullptr,
           double* filled = nullptr) {
    for (;;) {
      IMFMediaEvent* event = nullptr;
      if (FAILED(stream_->GetEvent(0, &event))) return -1;
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      int centre = -1;
      if (type == MEMediaSample) {
        if (held) *held = Now();
        if (arrival) *arrival = MFGetSystemTime() / 1e7;
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        IMFSample* sample = nullptr;
        if (value.vt == VT_UNKNOWN) {
          value.punkVal->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(&sample));
        }
        PropVariantClear(&value);
        LONGLONG time = 0;
        if (due && sample && SUCCEEDED(sample->GetSampleTime(&time))) *due = time / 1e7;
        UINT64 device = 0;
        if (filled && sample && SUCCEEDED(sample->GetUINT64(kDeviceTimestamp, &device))) {
          *filled = device / 1e7;
        }
        IMFMediaBuffer* buffer = nullptr;
        if (sample && SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
          // A 2-D buffer read in place, as such a buffer is meant to be: its
          // contiguous Lock copies the whole frame out and back under Wine.
          IMF2DBuffer* planar = nullptr;
          BYTE* bytes = nullptr;
          LONG pitch = 0;
          if (SUCCEEDED(
                  buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&planar)))) {
            if (SUCCEEDED(planar->Lock2D(&bytes, &pitch))) {
              centre = bytes[static_cast<size_t>(height / 2) * pitch + width_ / 2];
              planar->Unlock2D();
            }
            planar->Release();
          } else if (SUCCEEDED(buffer->Lock(&bytes, nullptr, nullptr))) {
            centre = bytes[static_cast<size_t>(height / 2) * width_ + width_ / 2];
            buffer->Unlock();
          }
          buffer->Release();
        }
        if (sample) sample->Release();
      }
      event->Release();
      if (type == MEMediaSample) return centre;
      if (type == MEError) return -1;
    }
  }

 private:
  static bool Expect(IMFMediaEventGenerator* generator, MediaEventType wanted) {
    for (int i = 0; i < 16; ++i) {
      IMFMediaEvent* event = nullptr;
      if (FAILED(generator->GetEvent(0, &event))) return false;
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      event->Release();
      if (type == wanted) return true;
    }
    return false;
  }

  IMFActivate* activate_ = nullptr;
  IMFMediaSource* source_ = nullptr;
  IMFMediaStream* stream_ = nullptr;
  UINT32 width_ = 0;
};
