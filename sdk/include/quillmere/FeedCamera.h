// A camera that shows your program's own frames: QuillmereFeed.exe started
// and held for you. Compile this header's sources (sdk/src/*.cpp) into your
// program; they need the Windows system libraries and nothing else.
//
//   quillmere::FeedCamera camera;
//   quillmere::FeedOptions options;
//   options.friendlyName = L"Effects Camera";
//   options.width = 1280;
//   options.height = 720;
//   if (FAILED(camera.Start(options))) {
//     fwprintf(stderr, L"%ls\n", camera.LastError().c_str());  // what failed, in words
//     return 1;
//   }
//   for (;;) {
//     camera.SleepUntilNextFrame();              // 30 a second: options.fps
//     camera.Send(frame, camera.FrameBytes());  // 1280 x 720 x 4 bytes, B G R A
//   }
//   camera.Close();                             // or let the destructor do it
//
// No C++ exception leaves this class: failures are statuses, and
// LastError() says what each was.
//
// The camera lives as long as this object, and no longer than this process:
// if the process dies, the feed host's input ends and it removes the camera.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace quillmere {

// Each name is the byte order in memory; rows are packed, planes follow one
// another (see the feed host's protocol in docs/feed.md).
enum class PixelFormat { Bgra, Rgba, Bgr24, Rgb24, Gray, I420, Nv12, Yuy2 };

// How frames reach the feed host.
enum class FeedInput {
  // Copied into a section shared with the feed host, which an event wakes:
  // one copy, and Send never waits.
  Shared,
  // Written to the feed host's standard input by a thread of this object's,
  // one frame at a time: Send drops a frame while the one before is still
  // being written. Also taken when the feed host is too old for Shared.
  Pipe,
};

struct FeedOptions {
  std::wstring friendlyName;
  UINT32 width = 0, height = 0;
  PixelFormat format = PixelFormat::Bgra;
  // Frames a second, 1 to 120: the rate the camera offers first (it offers
  // 30 as well). Given to the feed host only when it is not 30, so that a
  // feed host from before rates still starts at the default.
  UINT32 fps = 30;
  // Each member has a default, so that {name, width, height} is a whole
  // FeedOptions even under -Wextra.
  std::wstring hostPath{};  // empty: QuillmereFeed.exe beside the calling program
  // Optional: true at STREAMING (Streaming(&format) then gives the size,
  // rate and subtype), false at IDLE and when the feed host ends while
  // streaming. Called on a thread of this object's, which must not call
  // Close or the destructor; an exception it throws is caught there, and
  // LastError() names it.
  std::function<void(bool)> onStreaming{};
  FeedInput input = FeedInput::Shared;
};

// What the camera streams in: the size, rate and subtype its consumer chose
// (the feed host's STREAMING line).
struct StreamFormat {
  UINT32 width = 0, height = 0;
  UINT32 fps = 0;
  std::wstring subtype{};  // "NV12" or "YUY2"
};

// How the feed host's run ended.
enum class HostEnd {
  NeverStarted,  // no Start succeeded: Close returns -1
  Running,       // started, and Close not yet called
  Exited,        // Close saw it end: Close returns its exit status
  Ended,         // it did not end within Close's timeoutMs and was ended: Close returns -1
};

// Start's status for a Windows without the camera API (before Windows 11,
// build 22000): HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED).
constexpr HRESULT kCameraNotSupported = static_cast<HRESULT>(0x80070032);

// One feed host and its camera. Moves, never copies. Send may be called
// from one thread at a time, and Close from another while it runs; moves
// and the destructor from no other. onStreaming is called on a thread of
// this object's, which must not call Close or the destructor from it.
class FeedCamera {
 public:
  FeedCamera();
  FeedCamera(FeedCamera&& other) noexcept;
  FeedCamera& operator=(FeedCamera&& other) noexcept;
  FeedCamera(const FeedCamera&) = delete;
  FeedCamera& operator=(const FeedCamera&) = delete;
  ~FeedCamera();  // Close()

  // S_OK once the feed host has said READY. E_INVALIDARG for options the
  // feed host would refuse, before anything starts; kCameraNotSupported
  // where this Windows has no camera API (the feed host's ERROR 0xC0000139
  // or 0xC0000135, or the loader ending it with either before any line);
  // the status of any other ERROR line; the launch's failure;
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT) when no line came in time, or
  // ERROR_PROCESS_ABORTED when the feed host ended without one (either way
  // it is gone); ERROR_ALREADY_INITIALIZED once started (each as
  // HRESULT_FROM_WIN32); E_OUTOFMEMORY. After a failure, LastError() says
  // what failed.
  HRESULT Start(const FeedOptions& options, DWORD readyTimeoutMs = 10000);

  // Hands one frame of exactly FrameBytes() bytes over; never waits for the
  // feed host. False, sending nothing, for a frame of another size, before
  // Start, after Close, or once the feed host has ended; with the pipe also
  // while the frame before is still being written (a drop). With the shared
  // input a frame the feed host has not yet taken is replaced by the next,
  // and counted as dropped then.
  bool Send(const void* frame, size_t bytes);

  size_t FrameBytes() const;
  const wchar_t* Clsid() const;  // the slot's, after Start; empty before
  bool Streaming() const;
  // The same, and while streaming the format too (*format is left alone
  // otherwise).
  bool Streaming(StreamFormat* format) const;
  UINT64 FramesSent() const;
  UINT64 FramesDropped() const;
  DWORD ProcessId() const;  // the feed host's, after Start; 0 before
  // From Start until the feed host's process ends, however it ends and
  // whoever else still holds its pipes, or Close.
  bool HostRunning() const;

  // Sleeps until the next frame is due at the feed's rate, on a fixed
  // schedule from the first call (which waits one interval): a late call
  // does not shift the frames after it, and one more than a frame late
  // skips to the next frame due. On a high-resolution timer where Windows
  // has one (Windows 10 1803 and later), since Sleep keeps to the system's
  // timer resolution, commonly 15.6 ms. Returns at once before Start.
  void SleepUntilNextFrame();

  // What the last failure was, in words: Start's (the launch's, with the
  // host path it tried; the feed host's ERROR line; the last line the feed
  // host wrote to its standard error), an exception onStreaming threw, a
  // feed host that ended by itself or had to be ended by Close. Empty when
  // nothing failed.
  std::wstring LastError() const;

  // Ends the feed host's input and waits for it to end: its exit status (0
  // once it removed the camera). -1 when it was never started, or when it
  // did not end within timeoutMs and was ended; HowItEnded() tells which.
  // Never waits much longer than timeoutMs, whoever else holds the feed
  // host's pipes. Called again, returns the same.
  int Close(DWORD timeoutMs = 10000);
  HostEnd HowItEnded() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::wstring startFailure_;  // LastError() after a failed Start
};

}  // namespace quillmere
