/*
 * Drives a feed and its consumer from a test. FeedHost starts the host process and reads its
 * lines; the READY line gives the CLSID with which SlotConsumer activates a media source, and
 * SharedInput opens the section named on an INPUT line and publishes frames into it. SlotConsumer
 * works in a fixed order: Start picks a type and finds the stream, Request and Take fetch samples,
 * and the destructor shuts the source down. Take copies a sample into a Picture without padding,
 * which At and IsSlate then examine.
 */
#include "FeedFixture.h"

#include <stdio.h>
#include <string.h>

#include "StreamTypeHandler.h"

std::wstring FeedSourcePath() {
  return TestFolder() + L"QuillmereFeedSource.dll";
}

std::wstring FeedHostPath() {
  return TestFolder() + L"feedhost\\QuillmereFeed.exe";
}

namespace {

::testing::AssertionResult Failed(const char* what, HRESULT hr) {
  return ::testing::AssertionFailure() << what << ": 0x" << std::hex << static_cast<unsigned>(hr);
}

// The next event of the type wanted; failure events on the way are kept.
::testing::AssertionResult Await(IMFMediaEventGenerator* generator, MediaEventType wanted,
                                 std::vector<HRESULT>* errors, IMFMediaEvent** found,
                                 DWORD timeoutMs = 5000) {
  // Events of other types are dropped for good, so callers must await events in the order they are
  // queued. Each wait is given 100 ms, so the deadline is checked even while nothing comes.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < deadline) {
    Com<IMFMediaEvent> event;
    const HRESULT hr = NextEvent(generator, 100, event.Put());
    if (hr == MF_E_NO_EVENTS_AVAILABLE) continue;
    if (FAILED(hr)) return Failed("GetEvent", hr);
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    if (FAILED(status)) errors->push_back(status);
    if (type == wanted) {
      if (FAILED(status)) return Failed("event status", status);
      // The caller gets a reference of its own, as event releases its one at the end of the loop
      // body.
      if (found) {
        *found = event.Get();
        (*found)->AddRef();
      }
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no event " << wanted;
}

}  // namespace

::testing::AssertionResult FeedHost::Start(const std::wstring& name, const std::wstring& format,
                                           const std::wstring& size,
                                           const std::vector<std::wstring>& options) {
  HostLaunch launch;
  launch.executable = FeedHostPath();
  launch.arguments = options;
  launch.arguments.insert(launch.arguments.end(), {name, format, size});
  if (!process_.Start(launch)) {
    return ::testing::AssertionFailure() << "cannot start the feed host: " << GetLastError();
  }
  if (!process_.WaitForLine(30000)) return ::testing::AssertionFailure() << "no first line";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult FeedHost::WaitReady(CLSID* slot) {
  // When the first line is an INPUT line, READY is due on the second; otherwise it is due on the
  // first. Whatever line is last by then must start with READY.
  std::vector<std::string> lines = Lines(1);
  if (!lines.empty() && lines[0].compare(0, 6, "INPUT ") == 0) lines = Lines(2);
  const std::string prefix = "READY ";
  if (lines.empty() || lines.back().compare(0, prefix.size(), prefix) != 0) {
    return ::testing::AssertionFailure() << "not ready: " << process_.Output();
  }
  const std::string output = lines.back();
  const std::string text = output.substr(prefix.size());
  const std::wstring wide(text.begin(), text.end());
  if (FAILED(CLSIDFromString(wide.c_str(), slot))) {
    return ::testing::AssertionFailure() << "no CLSID in " << output;
  }
  return ::testing::AssertionSuccess();
}

// Returns the whole lines there are once count is reached or the time is up, so the list can be
// longer or shorter than count. The output is split afresh each round, and a last line without its
// CR LF is left for a later one.
std::vector<std::string> FeedHost::Lines(size_t count, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  std::vector<std::string> lines;
  for (;;) {
    lines.clear();
    const std::string output = process_.Output();
    size_t start = 0;
    for (size_t end; (end = output.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(output.substr(start, end - start));
    }
    if (lines.size() >= count || GetTickCount64() >= deadline) return lines;
    Sleep(10);
  }
}

SharedInput::~SharedInput() {
  if (header_) UnmapViewOfFile(header_);
  if (section_) CloseHandle(section_);
  if (newFrame_) CloseHandle(newFrame_);
}

::testing::AssertionResult SharedInput::Open(const std::string& line) {
  char name[feed::kInputNameLength] = {};
  unsigned count = 0, bytes = 0;
  char end = 0;
  // The last %c catches anything after the second number: 3 conversions mean the line ended there,
  // while "INPUT n 3 100x" gives 4 and is refused. The width 79 needs a name buffer of at least
  // 80.
  if (sscanf(line.c_str(), "INPUT %79s %u %u%c", name, &count, &bytes, &end) != 3) {
    return ::testing::AssertionFailure() << "not an input line: " << line;
  }
  name_.assign(name, name + strlen(name));
  bufferCount_ = count;
  frameBytes_ = bytes;
  section_ = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name_.c_str());
  if (!section_)
    return ::testing::AssertionFailure() << "cannot open the section: " << GetLastError();
  newFrame_ = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name_ + feed::kInputEventSuffix).c_str());
  if (!newFrame_)
    return ::testing::AssertionFailure() << "cannot open the event: " << GetLastError();
  header_ = static_cast<feed::InputHeader*>(
      MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!header_)
    return ::testing::AssertionFailure() << "cannot map the section: " << GetLastError();
  // The view was mapped with length 0, which means the whole section, so its size has to be asked
  // for. It is rounded up to whole pages, which is why the check below is for too small and not
  // for equal.
  MEMORY_BASIC_INFORMATION region = {};
  VirtualQuery(header_, &region, sizeof region);
  const feed::InputHeader& h = *header_;
  if (h.magic != feed::kInputMagic || h.version != feed::kInputVersion ||
      h.frameBytes != frameBytes_ || h.bufferCount != bufferCount_ ||
      h.headerBytes != feed::kInputHeaderBytes ||
      h.bufferStride != feed::InputBufferStride(frameBytes_) ||
      region.RegionSize < feed::InputSectionBytes(frameBytes_, bufferCount_)) {
    return ::testing::AssertionFailure() << "the header does not match " << line;
  }
  return ::testing::AssertionSuccess();
}

// Buffers lie one stride apart after the header, so index 2 starts at kInputHeaderBytes + 2 *
// stride. The index must be below the buffer count.
BYTE* SharedInput::Buffer(LONG index) const {
  return reinterpret_cast<BYTE*>(header_) + feed::kInputHeaderBytes +
         static_cast<size_t>(index) * feed::InputBufferStride(frameBytes_);
}

bool SharedInput::Publish(const std::vector<BYTE>& frame, bool wake) {
  memcpy(Buffer(back_), frame.data(), frame.size());
  bool replaced = false;
  // The buffer just filled goes to the exchange, and the index that comes back is the one to fill
  // next. Writing to the old index after this could change a frame the other side is reading.
  back_ = feed::PublishBuffer(&header_->exchange, back_, &replaced);
  if (wake) Wake();
  return replaced;
}

// The values a, b and c are red, green and blue for the RGB formats and Y, U and V for the others;
// gray uses a alone. An unknown format gives an empty frame. The chroma counts need an even width
// and height: 4x2 in nv12 is 8 bytes of Y and 2 pairs, 12 bytes.
std::vector<BYTE> SolidFrame(const std::wstring& format, UINT32 width, UINT32 height, BYTE a,
                             BYTE b, BYTE c) {
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<BYTE> frame;
  auto repeat = [&](std::initializer_list<BYTE> unit, size_t times) {
    for (size_t i = 0; i < times; ++i) frame.insert(frame.end(), unit);
  };
  if (format == L"bgra") repeat({c, b, a, 255}, pixels);
  if (format == L"rgba") repeat({a, b, c, 255}, pixels);
  if (format == L"bgr24") repeat({c, b, a}, pixels);
  if (format == L"rgb24") repeat({a, b, c}, pixels);
  if (format == L"gray") repeat({a}, pixels);
  if (format == L"i420") {
    repeat({a}, pixels);
    repeat({b}, pixels / 4);
    repeat({c}, pixels / 4);
  }
  if (format == L"nv12") {
    repeat({a}, pixels);
    repeat({b, c}, pixels / 4);
  }
  if (format == L"yuy2") repeat({a, b, a, c}, pixels / 2);
  return frame;
}

Yuv Picture::At(UINT32 x, UINT32 y) const {
  if (nv12) {
    // Two by two pixels share one U and V pair. In a 640x480 picture (3, 5) has its Y at 5 * 640 +
    // 3 = 3203 and its pair at 307200 + 2 * 640 + 2 = 308482.
    const BYTE* chroma = bytes.data() + static_cast<size_t>(width) * height +
                         static_cast<size_t>(y / 2) * width + (x & ~1u);
    return {bytes[static_cast<size_t>(y) * width + x], chroma[0], chroma[1]};
  }
  // Two pixels share four bytes, Y U Y V. In a 640x480 picture (3, 5) falls in the group at 5 *
  // 1280 + 4 = 6404, with Y at 6406, U at 6405 and V at 6407.
  const BYTE* pair = bytes.data() + static_cast<size_t>(y) * width * 2 + (x & ~1u) * 2;
  return {pair[(x & 1) * 2], pair[1], pair[3]};
}

bool IsNear(const Yuv& seen, const Yuv& expected) {
  return abs(seen.y - expected.y) <= 2 && abs(seen.u - expected.u) <= 2 &&
         abs(seen.v - expected.v) <= 2;
}

::testing::AssertionResult Near(const Yuv& seen, const Yuv& expected) {
  if (IsNear(seen, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "saw Y " << seen.y << " U " << seen.u << " V " << seen.v << ", expected " << expected.y
         << " " << expected.u << " " << expected.v << " within 2";
}

bool IsSlate(const Picture& picture) {
  if (!IsNear(picture.At(0, 0), kBlack) ||
      !IsNear(picture.At(picture.width - 2, picture.height - 2), kBlack)) {
    return false;
  }
  UINT32 marked = 0;
  for (UINT32 y = 0; y < picture.height; ++y) {
    // One column left of the centre is read, x = 320 - 80 = 240 at 640 wide. Each pixel there must
    // be black or the mark's colour, and at least one must be the mark, so a plain black picture
    // is no slate.
    const Yuv seen = picture.At(picture.width / 2 - picture.width / 8, y);
    if (IsNear(seen, kSlateMark))
      ++marked;
    else if (!IsNear(seen, kBlack))
      return false;
  }
  return marked > 0;
}

SlotConsumer::SlotConsumer(const FeedSourceModule& module, REFCLSID slot) {
  Com<IClassFactory> factory;
  // Each step runs only if the one before succeeded, so status_ keeps the first failure.
  status_ = module.GetClassObject(slot, IID_IClassFactory, factory.PutVoid());
  if (SUCCEEDED(status_)) {
    status_ = factory->CreateInstance(nullptr, IID_IMFActivate, activate_.PutVoid());
  }
  if (SUCCEEDED(status_)) {
    status_ = activate_->ActivateObject(IID_IMFMediaSourceEx, source_.PutVoid());
  }
}

SlotConsumer::~SlotConsumer() {
  // The stream is let go first, and the source is shut down before its last reference here goes:
  // Media Foundation needs Shutdown to break the references between a source and its streams.
  stream_.Reset();
  if (source_) source_->Shutdown();
  source_.Reset();
  if (activate_) activate_->ShutdownObject();
}

std::vector<std::string> SlotConsumer::OfferedTypes() const {
  std::vector<std::string> types;
  Com<IMFPresentationDescriptor> descriptor;
  Com<IMFMediaTypeHandler> handler;
  DWORD count = 0;
  if (FAILED(source_->CreatePresentationDescriptor(descriptor.Put())) ||
      FAILED(StreamTypeHandler(descriptor.Get(), nullptr, handler.Put())) ||
      FAILED(handler->GetMediaTypeCount(&count))) {
    return types;
  }
  for (DWORD i = 0; i < count; ++i) {
    Com<IMFMediaType> type;
    GUID subtype = GUID_NULL;
    UINT32 w = 0, h = 0, numerator = 0, denominator = 0;
    if (FAILED(handler->GetMediaTypeByIndex(i, type.Put())) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        FAILED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h)) ||
        FAILED(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator))) {
      types.push_back("unreadable");
      continue;
    }
    std::string rate = std::to_string(numerator);
    // A whole rate prints as in NV12 640x480@30, a fraction as in 30000/1001.
    if (denominator != 1) rate += "/" + std::to_string(denominator);
    types.push_back(std::string(subtype == MFVideoFormat_NV12   ? "NV12"
                                : subtype == MFVideoFormat_YUY2 ? "YUY2"
                                                                : "other") +
                    " " + std::to_string(w) + "x" + std::to_string(h) + "@" + rate);
  }
  return types;
}

::testing::AssertionResult SlotConsumer::Start(const GUID& subtype, UINT32 width, UINT32 height,
                                               UINT32 fps) {
  Com<IMFPresentationDescriptor> descriptor;
  HRESULT hr = source_->CreatePresentationDescriptor(descriptor.Put());
  if (FAILED(hr)) return Failed("CreatePresentationDescriptor", hr);
  Com<IMFMediaTypeHandler> handler;
  hr = StreamTypeHandler(descriptor.Get(), nullptr, handler.Put());
  DWORD count = 0;
  if (SUCCEEDED(hr)) hr = handler->GetMediaTypeCount(&count);
  if (FAILED(hr)) return Failed("media types", hr);
  bool chosen = false;
  for (DWORD i = 0; i < count && !chosen; ++i) {
    Com<IMFMediaType> type;
    GUID offered = GUID_NULL;
    UINT32 w = 0, h = 0, numerator = 0, denominator = 0;
    if (FAILED(handler->GetMediaTypeByIndex(i, type.Put())) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &offered)) ||
        FAILED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h)) ||
        FAILED(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator))) {
      continue;
    }
    // The first match in the offered order wins. With fps 0 any rate will do; otherwise 30 matches
    // 30/1 but not 60/2.
    if (offered == subtype && w == width && h == height &&
        (fps == 0 || (denominator == 1 && numerator == fps))) {
      hr = handler->SetCurrentMediaType(type.Get());
      if (FAILED(hr)) return Failed("SetCurrentMediaType", hr);
      chosen = true;
    }
  }
  if (!chosen) return ::testing::AssertionFailure() << "format not offered";
  PROPVARIANT position;
  PropVariantInit(&position);
  hr = source_->Start(descriptor.Get(), nullptr, &position);
  if (FAILED(hr)) return Failed("Start", hr);
  for (;;) {
    Com<IMFMediaEvent> next;
    hr = NextEvent(source_.Get(), 5000, next.Put());
    if (FAILED(hr)) return Failed("source event", hr);
    MediaEventType type = MEUnknown;
    next->GetType(&type);
    // A source announces a new stream on its first start and an updated one when it starts again.
    // This has to be read before MESourceStarted is awaited, as Await would drop it.
    if (type != MENewStream && type != MEUpdatedStream) continue;
    PROPVARIANT value;
    PropVariantInit(&value);
    hr = next->GetValue(&value);
    if (SUCCEEDED(hr) && value.vt == VT_UNKNOWN) {
      hr = value.punkVal->QueryInterface(IID_IMFMediaStream, stream_.PutVoid());
    }
    PropVariantClear(&value);
    if (FAILED(hr) || !stream_) return Failed("no stream", hr);
    break;
  }
  ::testing::AssertionResult started = Await(source_.Get(), MESourceStarted, &errors_, nullptr);
  if (!started) return started;
  started = Await(stream_.Get(), MEStreamStarted, &errors_, nullptr);
  if (!started) return started;
  subtype_ = subtype;
  width_ = width;
  height_ = height;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SlotConsumer::Stop() {
  const HRESULT hr = source_->Stop();
  if (FAILED(hr)) return Failed("Stop", hr);
  ::testing::AssertionResult stopped = Await(source_.Get(), MESourceStopped, &errors_, nullptr);
  if (!stopped) return stopped;
  // The stream has its own queue. Samples still waiting in it are passed over on the way to
  // MEStreamStopped.
  return Await(stream_.Get(), MEStreamStopped, &errors_, nullptr);
}

::testing::AssertionResult SlotConsumer::Next(Picture* picture, DWORD timeoutMs) {
  ::testing::AssertionResult requested = Request();
  if (!requested) return requested;
  return Take(picture, timeoutMs);
}

::testing::AssertionResult SlotConsumer::Request() {
  const HRESULT hr = stream_->RequestSample(nullptr);
  if (FAILED(hr)) return Failed("RequestSample", hr);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SlotConsumer::Take(Picture* picture, DWORD timeoutMs) {
  Com<IMFMediaEvent> event;
  ::testing::AssertionResult delivered =
      Await(stream_.Get(), MEMediaSample, &errors_, event.Put(), timeoutMs);
  if (!delivered) return delivered;
  // Taken as soon as the event is in, before the copying, so that the copy's time is not counted.
  picture->arrived = MFGetSystemTime();
  PROPVARIANT value;
  PropVariantInit(&value);
  Com<IMFSample> sample;
  HRESULT hr = event->GetValue(&value);
  if (SUCCEEDED(hr) && value.vt == VT_UNKNOWN) {
    hr = value.punkVal->QueryInterface(IID_IMFSample, sample.PutVoid());
  }
  PropVariantClear(&value);
  if (FAILED(hr) || !sample) return Failed("no sample", hr);
  // MFSampleExtension_DeviceTimestamp, which MinGW-w64 does not declare.
  const GUID deviceTimestamp = {
      0x8F3E35E7, 0x2DCD, 0x4887, {0x86, 0x22, 0x2A, 0x58, 0xBA, 0xA6, 0x52, 0xB0}};
  picture->hasDeviceTime = SUCCEEDED(sample->GetUINT64(deviceTimestamp, &picture->deviceTime));
  hr = sample->GetSampleTime(&picture->time);
  if (SUCCEEDED(hr)) hr = sample->GetSampleDuration(&picture->duration);
  if (FAILED(hr)) return Failed("sample time", hr);
  Com<IMFMediaBuffer> buffer;
  hr = sample->GetBufferByIndex(0, buffer.Put());
  if (FAILED(hr)) return Failed("GetBufferByIndex", hr);
  const bool nv12 = subtype_ == MFVideoFormat_NV12;
  // NV12 at 640x480 is 720 rows of 640 bytes, the chroma rows after the Y rows; YUY2 is 480 rows
  // of 1280 bytes.
  const UINT32 rowBytes = nv12 ? width_ : width_ * 2;
  const UINT32 rows = nv12 ? height_ * 3 / 2 : height_;
  picture->nv12 = nv12;
  picture->width = width_;
  picture->height = height_;
  picture->bytes.assign(static_cast<size_t>(rowBytes) * rows, 0);
  Com<IMF2DBuffer> planar;
  if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, planar.PutVoid()))) {
    BYTE* scan = nullptr;
    LONG pitch = 0;
    hr = planar->Lock2D(&scan, &pitch);
    if (FAILED(hr)) return Failed("Lock2D", hr);
    for (UINT32 row = 0; row < rows; ++row) {
      // Rows in the buffer lie pitch bytes apart, which can be more than rowBytes; the copy leaves
      // the padding out, as At counts on.
      memcpy(picture->bytes.data() + static_cast<size_t>(row) * rowBytes, scan + row * pitch,
             rowBytes);
    }
    planar->Unlock2D();
    return ::testing::AssertionSuccess();
  }
  BYTE* bytes = nullptr;
  DWORD length = 0;
  hr = buffer->Lock(&bytes, nullptr, &length);
  if (FAILED(hr)) return Failed("Lock", hr);
  const bool whole = length == picture->bytes.size();
  if (whole) memcpy(picture->bytes.data(), bytes, length);
  buffer->Unlock();
  if (!whole) return ::testing::AssertionFailure() << "sample of " << length << " bytes";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SlotConsumer::Until(const Yuv& colour, Picture* picture,
                                               DWORD timeoutMs) {
  // The deadline is tested between pictures; a Next that is already waiting runs to its own
  // timeout.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  Yuv last = {};
  while (GetTickCount64() < deadline) {
    ::testing::AssertionResult next = Next(picture);
    if (!next) return next;
    last = picture->At(picture->width / 2, picture->height / 2);
    if (IsNear(last, colour)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the colour never came; last " << Near(last, colour).message();
}

void FeedTest::SetUp() {
  ASSERT_EQ(mediaFoundation_.Status(), S_OK);
  ASSERT_TRUE(module_.Loaded()) << "cannot load " << ::testing::PrintToString(FeedSourcePath());
}

void FeedTest::TearDown() {
  if (!module_.Loaded()) return;
  // Allows up to 3 seconds for references that are released a little after the test's body. An
  // object still held after that keeps CanUnloadNow from returning S_OK and fails the test.
  const ULONGLONG deadline = GetTickCount64() + 3000;
  while (module_.CanUnloadNow() != S_OK && GetTickCount64() < deadline) Sleep(5);
  EXPECT_EQ(module_.CanUnloadNow(), S_OK) << "an object was not released";
}

void FeedAndConsumer::StartBoth(const std::wstring& format, const std::wstring& size,
                                const GUID& subtype, UINT32 width, UINT32 height, UINT32 fps) {
  // The asserts return from this function only, so a test must check for a fatal failure before it
  // uses consumer_. The order is fixed: the slot's CLSID is known only once the host is ready.
  ASSERT_TRUE(feed_.Start(L"Feed", format, size));
  ASSERT_TRUE(feed_.WaitReady(&slot_));
  consumer_ = std::make_unique<SlotConsumer>(module_, slot_);
  ASSERT_EQ(consumer_->Status(), S_OK);
  ASSERT_TRUE(consumer_->Start(subtype, width, height, fps));
}

void FeedAndConsumer::TearDown() {
  // The consumer holds objects from the module, so it must go before the base class checks that
  // none are left.
  consumer_.reset();
  FeedTest::TearDown();
}
