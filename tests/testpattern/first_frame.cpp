// Writes the first frame of the test-pattern source, as the source delivers
// it, to a file: the DLL beside this program, reached the way the frame
// server reaches it (class factory, activation object, source), started in
// its first format (NV12, 1280x720), one sample requested.
//
//   testpattern_first_frame <output file>
//
// The frame number follows from the sample's time: a request that comes late
// gets a later frame, so the run is restarted until the sample is frame 1.
// Exit status 0 when the file is written, 1 with the failing step on
// standard error otherwise.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <stdio.h>

#include <string>

#include "TestPatternClsid.h"
#include "VideoFormats.h"

namespace {

constexpr DWORD kEventTimeoutMs = 5000;
constexpr int kAttempts = 5;

template <typename T>
void Release(T*& pointer) {
  if (pointer) pointer->Release();
  pointer = nullptr;
}

HRESULT Fail(const char* step, HRESULT hr) {
  fprintf(stderr, "%s: 0x%08lX\n", step, static_cast<unsigned long>(hr));
  return FAILED(hr) ? hr : E_FAIL;
}

// The next event of a generator within the bound, never blocking for good.
HRESULT NextEvent(IMFMediaEventGenerator* generator, IMFMediaEvent** event) {
  const ULONGLONG deadline = GetTickCount64() + kEventTimeoutMs;
  for (;;) {
    const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event);
    if (hr != MF_E_NO_EVENTS_AVAILABLE) return hr;
    if (GetTickCount64() >= deadline) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    Sleep(1);
  }
}

// Waits for an event of the given type, skipping others, and gives its value.
HRESULT WaitFor(IMFMediaEventGenerator* generator, MediaEventType wanted, PROPVARIANT* value) {
  for (;;) {
    IMFMediaEvent* event = nullptr;
    HRESULT hr = NextEvent(generator, &event);
    if (FAILED(hr)) return hr;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    hr = event->GetType(&type);
    if (SUCCEEDED(hr)) hr = event->GetStatus(&status);
    if (SUCCEEDED(hr) && FAILED(status)) hr = status;
    if (SUCCEEDED(hr) && type == wanted && value) hr = event->GetValue(value);
    Release(event);
    if (FAILED(hr) || type == wanted) return hr;
  }
}

// Starts the source and returns its stream and the start time.
HRESULT Start(IMFMediaSource* source, IMFMediaStream** stream, LONGLONG* startTime) {
  IMFPresentationDescriptor* descriptor = nullptr;
  HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
  if (FAILED(hr)) return Fail("CreatePresentationDescriptor", hr);
  PROPVARIANT position;
  PropVariantInit(&position);
  hr = source->Start(descriptor, nullptr, &position);
  Release(descriptor);
  if (FAILED(hr)) return Fail("Start", hr);
  // A first start announces a new stream, a later one the same stream again.
  PROPVARIANT value;
  PropVariantInit(&value);
  for (;;) {
    IMFMediaEvent* event = nullptr;
    hr = NextEvent(source, &event);
    if (FAILED(hr)) return Fail("the stream's event", hr);
    MediaEventType type = MEUnknown;
    hr = event->GetType(&type);
    if (SUCCEEDED(hr) && (type == MENewStream || type == MEUpdatedStream)) {
      hr = event->GetValue(&value);
      Release(event);
      break;
    }
    Release(event);
    if (FAILED(hr)) return Fail("the stream's event", hr);
  }
  if (SUCCEEDED(hr) && value.vt != VT_UNKNOWN) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = value.punkVal->QueryInterface(IID_PPV_ARGS(stream));
  PropVariantClear(&value);
  if (FAILED(hr)) return Fail("the stream", hr);
  hr = WaitFor(source, MESourceStarted, &value);
  if (SUCCEEDED(hr) && value.vt != VT_I8) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) *startTime = value.hVal.QuadPart;
  PropVariantClear(&value);
  if (FAILED(hr)) return Fail("MESourceStarted", hr);
  hr = WaitFor(*stream, MEStreamStarted, nullptr);
  return FAILED(hr) ? Fail("MEStreamStarted", hr) : S_OK;
}

// Requests one sample and gives it with its frame number.
HRESULT OneSample(IMFMediaStream* stream, LONGLONG startTime, IMFSample** sample, LONGLONG* frame) {
  HRESULT hr = stream->RequestSample(nullptr);
  if (FAILED(hr)) return Fail("RequestSample", hr);
  PROPVARIANT value;
  PropVariantInit(&value);
  hr = WaitFor(stream, MEMediaSample, &value);
  if (SUCCEEDED(hr) && value.vt != VT_UNKNOWN) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = value.punkVal->QueryInterface(IID_PPV_ARGS(sample));
  PropVariantClear(&value);
  if (FAILED(hr)) return Fail("MEMediaSample", hr);
  LONGLONG time = 0;
  hr = (*sample)->GetSampleTime(&time);
  if (FAILED(hr)) return Fail("GetSampleTime", hr);
  *frame = (time - startTime) / livesource::kFrameInterval;
  return S_OK;
}

HRESULT WriteSample(IMFSample* sample, const wchar_t* path) {
  IMFMediaBuffer* buffer = nullptr;
  HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
  if (FAILED(hr)) return Fail("ConvertToContiguousBuffer", hr);
  BYTE* bytes = nullptr;
  DWORD length = 0;
  hr = buffer->Lock(&bytes, nullptr, &length);
  if (FAILED(hr)) {
    Release(buffer);
    return Fail("Lock", hr);
  }
  const HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool wrote = file != INVALID_HANDLE_VALUE &&
                     WriteFile(file, bytes, length, &written, nullptr) && written == length;
  hr = wrote ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && SUCCEEDED(hr)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  }
  buffer->Unlock();
  Release(buffer);
  return FAILED(hr) ? Fail("writing the frame", hr) : S_OK;
}

HRESULT FirstFrame(IMFMediaSource* source, const wchar_t* path) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    IMFMediaStream* stream = nullptr;
    LONGLONG startTime = 0;
    HRESULT hr = Start(source, &stream, &startTime);
    IMFSample* sample = nullptr;
    LONGLONG frame = 0;
    if (SUCCEEDED(hr)) hr = OneSample(stream, startTime, &sample, &frame);
    if (SUCCEEDED(hr) && frame == 1) hr = WriteSample(sample, path);
    Release(sample);
    Release(stream);
    if (FAILED(hr) || frame == 1) return hr;
    fprintf(stderr, "attempt %d: the sample was frame %lld; starting again\n", attempt, frame);
    hr = source->Stop();
    if (SUCCEEDED(hr)) hr = WaitFor(source, MESourceStopped, nullptr);
    if (FAILED(hr)) return Fail("Stop", hr);
  }
  return Fail("no first frame in any attempt", E_FAIL);
}

std::wstring BesideThisProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, length);
  return file.substr(0, file.find_last_of(L'\\') + 1) + name;
}

HRESULT Run(const wchar_t* path) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const HMODULE module = LoadLibraryW(BesideThisProgram(L"QuillmereTestPattern.dll").c_str());
  if (!module) return Fail("LoadLibrary", HRESULT_FROM_WIN32(GetLastError()));
  const auto getClassObject =
      reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  IMFActivate* activate = nullptr;
  IMFMediaSource* source = nullptr;
  HRESULT hr = getClassObject ? getClassObject(testpattern::kClsid, IID_PPV_ARGS(&factory))
                              : HRESULT_FROM_WIN32(GetLastError());
  if (FAILED(hr)) Fail("DllGetClassObject", hr);
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(&activate));
    if (FAILED(hr)) Fail("CreateInstance", hr);
  }
  if (SUCCEEDED(hr)) {
    hr = activate->ActivateObject(IID_PPV_ARGS(&source));
    if (FAILED(hr)) Fail("ActivateObject", hr);
  }
  if (SUCCEEDED(hr)) hr = FirstFrame(source, path);
  // The activation object leaves the source's end to its user, as the frame
  // server's contract has it: the source is shut down here.
  if (source) {
    const HRESULT shutdown = source->Shutdown();
    if (FAILED(shutdown) && SUCCEEDED(hr)) hr = Fail("Shutdown", shutdown);
  }
  Release(source);
  Release(activate);
  Release(factory);
  // The DLL stays loaded until the process ends: a wake-up of the stream's
  // may still be running in the thread pool.
  return hr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: testpattern_first_frame <output file>\n");
    return 2;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    Fail("CoInitializeEx", hr);
    return 1;
  }
  hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) {
    Fail("MFStartup", hr);
    CoUninitialize();
    return 1;
  }
  hr = Run(argv[1]);
  MFShutdown();
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 1;
}
