// A consumer the source's author did not write: the platform's own media
// session pulls a feed's frames into a sample grabber sink.
#include <mutex>

#include "FeedFixture.h"

namespace {

// Keeps the centre pixel of every NV12 640x480 frame the grabber hands over.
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
  HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE* bytes,
                                            DWORD size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (size != kWidth * kHeight * 3 / 2) {
      wrongSizes_++;
      return S_OK;
    }
    const BYTE* chroma = bytes + kWidth * kHeight + (kHeight / 4) * kWidth + kWidth / 2;
    centres_.push_back({bytes[(kHeight / 2) * kWidth + kWidth / 2], chroma[0], chroma[1]});
    return S_OK;
  }

  std::vector<Yuv> Centres() {
    std::lock_guard<std::mutex> hold(mutex_);
    return centres_;
  }
  int WrongSizes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return wrongSizes_;
  }

  static constexpr DWORD kWidth = 640, kHeight = 480;

 private:
  ~Grabber() = default;
  LONG references_ = 1;
  std::mutex mutex_;
  std::vector<Yuv> centres_;
  int wrongSizes_ = 0;
};

::testing::AssertionResult AwaitSessionEvent(IMFMediaSession* session, MediaEventType wanted) {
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
    if (type == wanted) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no session event " << wanted;
}

HRESULT AddNode(IMFTopology* topology, MF_TOPOLOGY_TYPE type, IMFTopologyNode** node) {
  HRESULT hr = MFCreateTopologyNode(type, node);
  if (SUCCEEDED(hr)) hr = topology->AddNode(*node);
  return hr;
}

TEST_F(FeedTest, MediaSessionPullsTheFeedsFramesIntoASampleGrabber) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Session feed", L"bgra", L"64x48"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  IMFMediaSourceEx* source = consumer.Source();

  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  BOOL selected = FALSE;
  Com<IMFStreamDescriptor> stream;
  ASSERT_EQ(descriptor->GetStreamDescriptorByIndex(0, &selected, stream.Put()), S_OK);
  Com<IMFMediaTypeHandler> handler;
  ASSERT_EQ(stream->GetMediaTypeHandler(handler.Put()), S_OK);
  Com<IMFMediaType> type;
  ASSERT_EQ(handler->GetMediaTypeByIndex(2, type.Put()), S_OK);  // NV12 640x480
  ASSERT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);

  Grabber* grabber = new Grabber();
  Com<IMFActivate> sink;
  ASSERT_EQ(MFCreateSampleGrabberSinkActivate(type.Get(), grabber, sink.Put()), S_OK);
  ASSERT_EQ(sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE), S_OK);

  Com<IMFTopology> topology;
  ASSERT_EQ(MFCreateTopology(topology.Put()), S_OK);
  Com<IMFTopologyNode> sourceNode, outputNode;
  ASSERT_EQ(AddNode(topology.Get(), MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.Put()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source), S_OK);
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

  // The slate first, then the feed's red once it is written.
  const ULONGLONG slateBy = GetTickCount64() + 10000;
  while (grabber->Centres().size() < 3 && GetTickCount64() < slateBy) Sleep(10);
  ASSERT_TRUE(feed.Write(SolidFrame(L"bgra", 64, 48, 255, 0, 0)));
  const ULONGLONG redBy = GetTickCount64() + 10000;
  size_t reds = 0;
  while (reds < 10 && GetTickCount64() < redBy) {
    reds = 0;
    for (const Yuv& centre : grabber->Centres()) reds += IsNear(centre, kRed) ? 1 : 0;
    Sleep(10);
  }

  EXPECT_EQ(session->Stop(), S_OK);
  EXPECT_TRUE(AwaitSessionEvent(session.Get(), MESessionStopped));
  EXPECT_EQ(session->Close(), S_OK);
  EXPECT_TRUE(AwaitSessionEvent(session.Get(), MESessionClosed));
  EXPECT_EQ(session->Shutdown(), S_OK);
  sink->ShutdownObject();

  const std::vector<Yuv> centres = grabber->Centres();
  EXPECT_EQ(grabber->WrongSizes(), 0);
  grabber->Release();
  ASSERT_GE(centres.size(), 3u);
  EXPECT_FALSE(IsNear(centres.front(), kRed)) << "red before it was written";
  EXPECT_GE(reds, 10u) << "the session pulled too few red frames";
  // Once red, red to the end: the last frame repeats.
  bool seenRed = false;
  for (const Yuv& centre : centres) {
    if (IsNear(centre, kRed))
      seenRed = true;
    else
      EXPECT_FALSE(seenRed) << "a frame after the red one was not red";
  }
}

}  // namespace
