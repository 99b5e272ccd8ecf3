// A camera that shows your program's own frames: QuillmereFeed.exe started
// and held for you. Compile this header's sources (sdk/src/*.cpp) into your
// program; they need the Windows system libraries and nothing else.
//
//   quillmere::FeedCamera camera;
//   quillmere::FeedOptions options;
//   options.friendlyName = L"Effects Camera";
//   options.width = 1280;
//   options.height = 720;
//   if (FAILED(camera.Start(options))) return 1;
//   camera.Send(frame, camera.FrameBytes());  // 1280 x 720 x 4 bytes, B G R A
//   camera.Close();                           // or let the destructor do it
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
  std::wstring hostPath;                  // empty: QuillmereFeed.exe beside the calling program
  std::function<void(bool)> onStreaming;  // optional: true at STREAMING, false at IDLE
  FeedInput input = FeedInput::Shared;
};

// One feed host and its camera. Moves, never copies. Send may be called
// from one thread at a time; onStreaming is called on a thread of this
// object's, which must not call Close or the destructor from it.
class FeedCamera {
 public:
  FeedCamera();
  FeedCamera(FeedCamera&& other) noexcept;
  FeedCamera& operator=(FeedCamera&& other) noexcept;
  FeedCamera(const FeedCamera&) = delete;
  FeedCamera& operator=(const FeedCamera&) = delete;
  ~FeedCamera();  // Close()

  // S_OK once the feed host has said READY. E_INVALIDARG for options the
  // feed host would refuse, before anything starts; the status of an ERROR
  // line; the launch's failure; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when no
  // line came in time, or ERROR_PROCESS_ABORTED when the feed host ended
  // without one (either way it is gone); ERROR_ALREADY_INITIALIZED once
  // started (each as HRESULT_FROM_WIN32).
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
  UINT64 FramesSent() const;
  UINT64 FramesDropped() const;
  DWORD ProcessId() const;  // the feed host's, after Start; 0 before
  // From Start until the feed host ends, however it ends, or Close.
  bool HostRunning() const;

  // Ends the feed host's input and waits for it to end: its exit status (0
  // once it removed the camera). -1 when it was never started, or when it
  // did not end within timeoutMs, and was ended. Called again, returns the
  // same.
  int Close(DWORD timeoutMs = 10000);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmere
