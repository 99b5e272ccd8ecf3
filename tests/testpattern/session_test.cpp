// A consumer the source's author did not write: the platform's own media
// session pulls frames from the source into a sample grabber sink.
#include <stdio.h>

#include <mutex>
#include <vector>

#include "TestPatternModule.h"

namespace {

constexpr LONGLONG kInterval = 333333;

// Records what the sample grabber hands over.
class Grabber final : public IMFSampleGrabberSinkCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFClockStateSink ||
        iid == IID_IMFSampleGrabberSinkCallback) {
      *object = static_cast<IMFSampleGrabberSinkCallback*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID major, DWORD, LONGLONG time, LONGLONG duration,
                                            const BYTE*, DWORD size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.push_back({major, time, duration, size});
    return S_OK;
  }

  struct Frame {
    GUID major;
    LONGLONG time, duration;
    DWORD size;
  };
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
  }

 private:
  ~Grabber() = default;
  LONG references_ = 1;
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// Waits for a session event of the given type, passing over others.
::testing::AssertionResult AwaitSessionEvent(IMFMediaSession* session, MediaEventType wanted,
                                             IMFMediaEvent** found = nullptr) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (GetTickCount64() < deadline) {
    Com<IMFMediaEvent> event;
    const HRESULT hr = NextEvent(session, 100, event.Put());
    if (hr == MF_E_NO_EVENTS_AVAILABLE) continue;
    if (FAILED(hr)) return ::testing::AssertionFailure() << "GetEvent: 0x" << std::hex << hr;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    if (FAILED(status)) {
      return ::testing::AssertionFailure()
             << "session event " << type << " failed with 0x" << std::hex << status;
    }
    if (type == wanted) {
      if (found) {
        *found = event.Get();
        (*found)->AddRef();
      }
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no session event " << wanted;
}

HRESULT AddNode(IMFTopology* topology, MF_TOPOLOGY_TYPE type, IMFTopologyNode** node) {
  HRESULT hr = MFCreateTopologyNode(type, node);
  if (SUCCEEDED(hr)) hr = topology->AddNode(*node);
  return hr;
}

using MediaSessionTest = SourceTest;

TEST_F(MediaSessionTest, PullsPacedFramesIntoASampleGrabber) {
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  ASSERT_EQ(ChooseFormat(descriptor.Get(), 1), S_OK);  // NV12 640x480
  BOOL selected = FALSE;
  Com<IMFStreamDescriptor> stream;
  ASSERT_EQ(descriptor->GetStreamDescriptorByIndex(0, &selected, stream.Put()), S_OK);
  Com<IMFMediaTypeHandler> handler;
  ASSERT_EQ(stream->GetMediaTypeHandler(handler.Put()), S_OK);
  Com<IMFMediaType> type;
  ASSERT_EQ(handler->GetCurrentMediaType(type.Put()), S_OK);

  Grabber* grabber = new Grabber();
  Com<IMFActivate> sink;
  HRESULT hr = MFCreateSampleGrabberSinkActivate(type.Get(), grabber, sink.Put());
  ASSERT_EQ(hr, S_OK);
  // Samples carry system-clock times; the sink hands them on as they come.
  ASSERT_EQ(sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE), S_OK);

  Com<IMFTopology> topology;
  ASSERT_EQ(MFCreateTopology(topology.Put()), S_OK);
  Com<IMFTopologyNode> sourceNode, outputNode;
  ASSERT_EQ(AddNode(topology.Get(), MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.Put()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source_.Get()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, descriptor.Get()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream.Get()), S_OK);
  ASSERT_EQ(AddNode(topology.Get(), MF_TOPOLOGY_OUTPUT_NODE, outputNode.Put()), S_OK);
  ASSERT_EQ(outputNode->SetObject(sink.Get()), S_OK);
  ASSERT_EQ(sourceNode->ConnectOutput(0, outputNode.Get(), 0), S_OK);

  Com<IMFMediaSession> session;
  ASSERT_EQ(MFCreateMediaSession(nullptr, session.Put()), S_OK);
  ASSERT_EQ(session->SetTopology(0, topology.Get()), S_OK);
  ASSERT_TRUE(AwaitSessionEvent(session.Get(), MESessionTopologySet));
  PROPVARIANT position;
  PropVariantInit(&position);
  ASSERT_EQ(session->Start(&GUID_NULL, &position), S_OK);
  ASSERT_TRUE(AwaitSessionEvent(session.Get(), MESessionStarted));

  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (grabber->Frames().size() < 15 && GetTickCount64() < deadline) Sleep(10);

  EXPECT_EQ(session->Stop(), S_OK);
  EXPECT_TRUE(AwaitSessionEvent(session.Get(), MESessionStopped));
  EXPECT_EQ(session->Close(), S_OK);
  EXPECT_TRUE(AwaitSessionEvent(session.Get(), MESessionClosed));
  EXPECT_EQ(session->Shutdown(), S_OK);
  sink->ShutdownObject();

  const std::vector<Grabber::Frame> frames = grabber->Frames();
  grabber->Release();
  ASSERT_GE(frames.size(), 15u) << "the session pulled too few frames";
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].major, MFMediaType_Video);
    EXPECT_EQ(frames[i].size, 640u * 480 * 3 / 2);
    EXPECT_EQ(frames[i].duration, kInterval);
    if (i == 0) continue;
    const LONGLONG step = frames[i].time - frames[i - 1].time;
    EXPECT_GT(step, 0);
    EXPECT_EQ(step % kInterval, 0) << "times rise by whole frame intervals";
  }
  const Grabber::Frame& last = frames.back();
  printf("media session: %zu frames, times %lld to %lld (%lld intervals)\n", frames.size(),
         frames.front().time, last.time, (last.time - frames.front().time) / kInterval);
}

}  // namespace
