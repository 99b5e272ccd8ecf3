#pragma once
// What the feed's tests share: a feed host run as an app runs it, and a
// consumer that reaches the slot's source as the frame server does (class
// factory, activation object, ActivateObject) in this process, then starts
// its stream and takes samples.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "feed/FeedInput.h"
#include "feed/FrameExchange.h"
#include "Com.h"
#include "HostProcess.h"
#include "MediaFoundationScope.h"
#include "NextEvent.h"
#include "SourceModule.h"
#include "TestFolder.h"

// The feed source beside the test program, by full path.
std::wstring FeedSourcePath();
// The feed host in its layout: beside the stand-in camera service only.
std::wstring FeedHostPath();

// The feed source loaded by path for the life of the object.
class FeedSourceModule : public SourceModule {
 public:
  FeedSourceModule() : SourceModule(FeedSourcePath()) {}
};

// A feed host: QuillmereFeed.exe with its three streams on pipes.
class FeedHost {
 public:
  // Starts it, with any options before the three arguments, and waits for
  // its first line.
  ::testing::AssertionResult Start(const std::wstring& name, const std::wstring& format,
                                   const std::wstring& size,
                                   const std::vector<std::wstring>& options = {});
  // The slot CLSID from the READY line: the first, or the second after the
  // shared input's line.
  ::testing::AssertionResult WaitReady(CLSID* slot);
  // Waits until standard output holds `count` lines; returns them all.
  std::vector<std::string> Lines(size_t count, DWORD timeoutMs = 10000);
  bool Write(const std::vector<BYTE>& bytes) {
    return process_.WriteInput(bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  HostProcess& Process() { return process_; }

 private:
  HostProcess process_;
};

// The app's side of the shared input, as a client writes it, opened from the
// feed host's INPUT line. The tests also write it badly on purpose.
class SharedInput {
 public:
  SharedInput() = default;
  SharedInput(const SharedInput&) = delete;
  SharedInput& operator=(const SharedInput&) = delete;
  ~SharedInput();

  // Opens what `line` names and checks the header against it.
  ::testing::AssertionResult Open(const std::string& line);
  // Copies the frame into the back buffer and publishes it, waking the feed
  // host unless told not to. True when it replaced a frame not yet taken.
  bool Publish(const std::vector<BYTE>& frame, bool wake = true);
  void Wake() { SetEvent(newFrame_); }
  std::wstring Name() const { return name_; }
  UINT32 FrameBytes() const { return frameBytes_; }
  UINT32 BufferCount() const { return bufferCount_; }
  feed::InputHeader* Header() const { return header_; }
  BYTE* Buffer(LONG index) const;

 private:
  std::wstring name_;
  UINT32 frameBytes_ = 0, bufferCount_ = 0;
  HANDLE section_ = nullptr;
  HANDLE newFrame_ = nullptr;
  feed::InputHeader* header_ = nullptr;
  LONG back_ = feed::kFirstWriterBuffer;
};

// A frame as the feed takes it: every pixel one colour, given as R, G, B
// for the RGB layouts and the grey level for gray, or as Y, U, V for the
// YUV ones.
std::vector<BYTE> SolidFrame(const std::wstring& format, UINT32 width, UINT32 height, BYTE a,
                             BYTE b, BYTE c);

struct Yuv {
  int y, u, v;
};

// A sample's pixels, copied out.
struct Picture {
  bool nv12 = true;
  UINT32 width = 0, height = 0;
  std::vector<BYTE> bytes;
  // The sample's MFSampleExtension_DeviceTimestamp, if it had one.
  bool hasDeviceTime = false;
  UINT64 deviceTime = 0;
  // Its time and duration, and the system time (100 ns) it came at.
  LONGLONG time = 0, duration = 0, arrived = 0;
  Yuv At(UINT32 x, UINT32 y) const;
};

// A consumer of one slot: the source it activated and its stream.
class SlotConsumer {
 public:
  SlotConsumer(const FeedSourceModule& module, REFCLSID slot);
  ~SlotConsumer();
  HRESULT Status() const { return status_; }
  IMFMediaSourceEx* Source() const { return source_.Get(); }

  // The stream's media types in order, each as "NV12 1280x720@30".
  std::vector<std::string> OfferedTypes() const;
  // Starts the stream in the first offered format of that subtype and size,
  // at that rate unless it is 0.
  ::testing::AssertionResult Start(const GUID& subtype, UINT32 width, UINT32 height,
                                   UINT32 fps = 0);
  ::testing::AssertionResult Stop();
  // Requests one sample and copies out its picture.
  ::testing::AssertionResult Next(Picture* picture, DWORD timeoutMs = 3000);
  // The two halves of Next, for a consumer that keeps requests outstanding.
  ::testing::AssertionResult Request();
  ::testing::AssertionResult Take(Picture* picture, DWORD timeoutMs = 3000);
  // Takes samples until one's centre pixel is within 2 of `colour`.
  ::testing::AssertionResult Until(const Yuv& colour, Picture* picture, DWORD timeoutMs = 10000);
  // Failure statuses seen on the source's and stream's event queues.
  std::vector<HRESULT> Errors() const { return errors_; }

 private:
  HRESULT status_ = E_FAIL;
  Com<IMFActivate> activate_;
  Com<IMFMediaSourceEx> source_;
  Com<IMFMediaStream> stream_;
  GUID subtype_ = GUID_NULL;
  UINT32 width_ = 0, height_ = 0;
  std::vector<HRESULT> errors_;
};

// Within 2 in each component.
::testing::AssertionResult Near(const Yuv& seen, const Yuv& expected);
bool IsNear(const Yuv& seen, const Yuv& expected);

// BT.601 studio-range values.
constexpr Yuv kRed = {81, 90, 240};
constexpr Yuv kGreen = {145, 54, 34};
constexpr Yuv kBlue = {41, 240, 110};
constexpr Yuv kBlack = {16, 128, 128};
// What the slate's mark is drawn in.
constexpr Yuv kSlateMark = {180, 128, 128};

// Whether a picture is the slate: black at the corners and the mark's grey
// across the middle.
bool IsSlate(const Picture& picture);

// The fixture: Media Foundation, the feed source, and room for feeds and
// consumers, all of them gone before the check that the DLL can unload.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  MediaFoundationScope mediaFoundation_;
  FeedSourceModule module_;
};

// Starts a feed host of the given input, and a consumer of its slot in the
// given output format, at that rate unless it is 0.
class FeedAndConsumer : public FeedTest {
 protected:
  void StartBoth(const std::wstring& format, const std::wstring& size, const GUID& subtype,
                 UINT32 width, UINT32 height, UINT32 fps = 0);
  void TearDown() override;

  FeedHost feed_;
  CLSID slot_ = {};
  std::unique_ptr<SlotConsumer> consumer_;
};
