// A consumer of one feed slot in a process of its own, as the frame server
// is: it asks COM for the slot's registered class, activates the source, and
// starts, samples and stops its stream on command. The packages' tests drive
// it over its standard streams:
//   feed_consumer <slot clsid> <NV12|YUY2> <width>x<height>
//   input, a command a line:  start | sample | save <file> | stop
//   output, a line a command: STARTED | SAMPLE <y> <u> <v> (the centre pixel) | SAVED <y> <u> <v>
//                             | STOPPED
// save takes a sample as sample does and also writes its frame to the file,
// its rows packed with no padding (scripts/frame_picture.py makes a PNG of
// it).
// A failed step writes "FAILED <step> 0xXXXXXXXX" and exits 1; the end of
// input shuts the source, MF and COM down, writes "ENDED" and exits 0. The
// line is the proof of a clean end where Wine's server has taken the exit
// status away (see the tests).
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

template <typename T>
void Release(T** pointer) {
  if (*pointer) (*pointer)->Release();
  *pointer = nullptr;
}

int Fail(const char* step, HRESULT hr) {
  printf("FAILED %s 0x%08lX\n", step, static_cast<unsigned long>(hr));
  fflush(stdout);
  return 1;
}

// The next event of the type wanted, within the bound; other events are
// passed over, a failed one ends the wait with its status.
HRESULT Await(IMFMediaEventGenerator* generator, MediaEventType wanted, IMFMediaEvent** found) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  for (;;) {
    IMFMediaEvent* event = nullptr;
    HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
      if (GetTickCount64() >= deadline) return hr;
      Sleep(1);
      continue;
    }
    if (FAILED(hr)) return hr;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    if (FAILED(status)) {
      event->Release();
      return status;
    }
    if (type == wanted || (wanted == MENewStream && type == MEUpdatedStream)) {
      if (found) {
        *found = event;
      } else {
        event->Release();
      }
      return S_OK;
    }
    event->Release();
  }
}

// The IUnknown an event carries, as the interface asked for.
HRESULT EventObject(IMFMediaEvent* event, REFIID iid, void** object) {
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = event->GetValue(&value);
  if (SUCCEEDED(hr))
    hr = value.vt == VT_UNKNOWN ? value.punkVal->QueryInterface(iid, object) : E_UNEXPECTED;
  PropVariantClear(&value);
  return hr;
}

class Consumer {
 public:
  Consumer(const GUID& subtype, UINT32 width, UINT32 height)
      : subtype_(subtype), width_(width), height_(height) {}
  ~Consumer() {
    Release(&stream_);
    if (source_) source_->Shutdown();
    Release(&source_);
    if (activate_) activate_->ShutdownObject();
    Release(&activate_);
  }

  HRESULT Activate(REFCLSID slot) {
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(slot, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
      hr = factory->CreateInstance(nullptr, IID_IMFActivate, reinterpret_cast<void**>(&activate_));
      factory->Release();
    }
    if (SUCCEEDED(hr))
      hr = activate_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(&source_));
    return hr;
  }

  HRESULT Start() {
    IMFPresentationDescriptor* descriptor = nullptr;
    HRESULT hr = source_->CreatePresentationDescriptor(&descriptor);
    if (FAILED(hr)) return hr;
    hr = ChooseFormat(descriptor);
    PROPVARIANT position;
    PropVariantInit(&position);
    if (SUCCEEDED(hr)) hr = source_->Start(descriptor, nullptr, &position);
    descriptor->Release();
    IMFMediaEvent* event = nullptr;
    if (SUCCEEDED(hr)) hr = Await(source_, MENewStream, &event);
    if (SUCCEEDED(hr)) {
      Release(&stream_);
      hr = EventObject(event, IID_IMFMediaStream, reinterpret_cast<void**>(&stream_));
      event->Release();
    }
    if (SUCCEEDED(hr)) hr = Await(source_, MESourceStarted, nullptr);
    if (SUCCEEDED(hr)) hr = Await(stream_, MEStreamStarted, nullptr);
    return hr;
  }

  HRESULT Stop() {
    HRESULT hr = source_->Stop();
    if (SUCCEEDED(hr)) hr = Await(source_, MESourceStopped, nullptr);
    if (SUCCEEDED(hr)) hr = Await(stream_, MEStreamStopped, nullptr);
    return hr;
  }

  // The centre pixel of the next sample, as Y, U and V; and its frame, to
  // `frame` when there is one.
  HRESULT Sample(int yuv[3], FILE* frame) {
    HRESULT hr = stream_ ? stream_->RequestSample(nullptr) : MF_E_INVALIDREQUEST;
    IMFMediaEvent* event = nullptr;
    if (SUCCEEDED(hr)) hr = Await(stream_, MEMediaSample, &event);
    IMFSample* sample = nullptr;
    if (SUCCEEDED(hr)) {
      hr = EventObject(event, IID_IMFSample, reinterpret_cast<void**>(&sample));
      event->Release();
    }
    IMFMediaBuffer* buffer = nullptr;
    if (SUCCEEDED(hr)) {
      hr = sample->GetBufferByIndex(0, &buffer);
      sample->Release();
    }
    if (FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    LONG pitch = 0;
    IMF2DBuffer* planar = nullptr;
    const bool twoD =
        SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&planar)));
    if (twoD) {
      hr = planar->Lock2D(&bytes, &pitch);
    } else {
      pitch = static_cast<LONG>(subtype_ == MFVideoFormat_NV12 ? width_ : width_ * 2);
      hr = buffer->Lock(&bytes, nullptr, nullptr);
    }
    if (SUCCEEDED(hr)) {
      const UINT32 x = width_ / 2, y = height_ / 2;
      if (subtype_ == MFVideoFormat_NV12) {
        const BYTE* chroma = bytes + static_cast<size_t>(pitch) * height_ +
                             static_cast<size_t>(pitch) * (y / 2) + (x & ~1u);
        yuv[0] = bytes[static_cast<size_t>(pitch) * y + x];
        yuv[1] = chroma[0];
        yuv[2] = chroma[1];
      } else {
        const BYTE* pair = bytes + static_cast<size_t>(pitch) * y + (x & ~1u) * 2;
        yuv[0] = pair[(x & 1) * 2];
        yuv[1] = pair[1];
        yuv[2] = pair[3];
      }
      if (frame && !WriteFrame(bytes, pitch, frame)) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      if (twoD) {
        planar->Unlock2D();
      } else {
        buffer->Unlock();
      }
    }
    if (planar) planar->Release();
    buffer->Release();
    return hr;
  }

 private:
  // The frame's rows without their padding: NV12's luma then its chroma,
  // or YUY2's.
  bool WriteFrame(const BYTE* bytes, LONG pitch, FILE* frame) const {
    const bool nv12 = subtype_ == MFVideoFormat_NV12;
    const size_t row = nv12 ? width_ : width_ * 2;
    const UINT32 rows = nv12 ? height_ + height_ / 2 : height_;
    for (UINT32 y = 0; y < rows; ++y) {
      if (fwrite(bytes + static_cast<size_t>(pitch) * y, 1, row, frame) != row) return false;
    }
    return true;
  }

  HRESULT ChooseFormat(IMFPresentationDescriptor* descriptor) {
    BOOL selected = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    HRESULT hr = descriptor->GetStreamDescriptorByIndex(0, &selected, &stream);
    IMFMediaTypeHandler* handler = nullptr;
    if (SUCCEEDED(hr)) {
      hr = stream->GetMediaTypeHandler(&handler);
      stream->Release();
    }
    DWORD count = 0;
    if (SUCCEEDED(hr)) hr = handler->GetMediaTypeCount(&count);
    HRESULT chosen = MF_E_INVALIDMEDIATYPE;
    for (DWORD i = 0; SUCCEEDED(hr) && i < count && FAILED(chosen); ++i) {
      IMFMediaType* type = nullptr;
      GUID offered = GUID_NULL;
      UINT32 w = 0, h = 0;
      if (SUCCEEDED(handler->GetMediaTypeByIndex(i, &type)) &&
          SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &offered)) &&
          SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) && offered == subtype_ &&
          w == width_ && h == height_) {
        chosen = handler->SetCurrentMediaType(type);
      }
      if (type) type->Release();
    }
    if (handler) handler->Release();
    if (SUCCEEDED(hr)) hr = chosen;
    if (SUCCEEDED(hr)) hr = descriptor->SelectStream(0);
    return hr;
  }

  const GUID subtype_;
  const UINT32 width_, height_;
  IMFActivate* activate_ = nullptr;
  IMFMediaSource* source_ = nullptr;
  IMFMediaStream* stream_ = nullptr;
};

int Run(REFCLSID slot, const GUID& subtype, UINT32 width, UINT32 height) {
  Consumer consumer(subtype, width, height);
  HRESULT hr = consumer.Activate(slot);
  if (FAILED(hr)) return Fail("activate", hr);
  char command[MAX_PATH + 16];
  while (fgets(command, sizeof command, stdin)) {
    command[strcspn(command, "\r\n")] = '\0';
    if (strcmp(command, "start") == 0) {
      hr = consumer.Start();
      if (FAILED(hr)) return Fail("start", hr);
      printf("STARTED\n");
    } else if (strcmp(command, "stop") == 0) {
      hr = consumer.Stop();
      if (FAILED(hr)) return Fail("stop", hr);
      printf("STOPPED\n");
    } else if (strcmp(command, "sample") == 0) {
      int yuv[3] = {};
      hr = consumer.Sample(yuv, nullptr);
      if (FAILED(hr)) return Fail("sample", hr);
      printf("SAMPLE %d %d %d\n", yuv[0], yuv[1], yuv[2]);
    } else if (strncmp(command, "save ", 5) == 0) {
      FILE* frame = fopen(command + 5, "wb");
      if (!frame) return Fail("save", HRESULT_FROM_WIN32(ERROR_OPEN_FAILED));
      int yuv[3] = {};
      hr = consumer.Sample(yuv, frame);
      if (fclose(frame) != 0 && SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      if (FAILED(hr)) return Fail("save", hr);
      printf("SAVED %d %d %d\n", yuv[0], yuv[1], yuv[2]);
    } else {
      return Fail("command", E_INVALIDARG);
    }
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  CLSID slot = GUID_NULL;
  UINT32 width = 0, height = 0;
  wchar_t end = L'\0';
  const bool nv12 = argc == 4 && wcscmp(argv[2], L"NV12") == 0;
  if (argc != 4 || FAILED(CLSIDFromString(argv[1], &slot)) ||
      !(nv12 || wcscmp(argv[2], L"YUY2") == 0) ||
      swscanf(argv[3], L"%ux%u%lc", &width, &height, &end) != 2) {
    fprintf(stderr, "usage: feed_consumer <slot clsid> <NV12|YUY2> <width>x<height>\n");
    return 2;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) {
    CoUninitialize();
    return Fail("MFStartup", hr);
  }
  const int status = Run(slot, nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2, width, height);
  MFShutdown();
  CoUninitialize();
  if (status == 0) {
    printf("ENDED\n");
    fflush(stdout);
  }
  return status;
}
