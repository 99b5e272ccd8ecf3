/*
 * Plays a media source through a real media session and records what reaches the end of it. Start
 * builds a topology of one source node and one output node, whose sink calls SampleGrabber for
 * each sample; the grabber keeps a short record of it under a lock, and Frames returns a copy. The
 * session works asynchronously, so Start and Stop wait for the event that confirms a step before
 * taking the next that depends on it. The grabber outlives the session and the sink, so the
 * records can still be read after Stop.
 */
#include "SampleGrabberSession.h"

#include <mfapi.h>
#include <mferror.h>

#include <mutex>

#include "NextEvent.h"
#include "StreamTypeHandler.h"

// Records what the sample grabber hands over.
class SampleGrabber final : public IMFSampleGrabberSinkCallback {
 public:
  SampleGrabber(UINT32 width, UINT32 height) : width_(width), height_(height) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // The callback interface derives from IMFClockStateSink and that from IUnknown, so one pointer
    // answers for all three.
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
                                            const BYTE* bytes, DWORD size) override {
    GrabbedFrame frame;
    frame.major = major;
    frame.time = time;
    frame.duration = duration;
    frame.size = size;
    const size_t luma = static_cast<size_t>(width_) * height_;
    // Only a buffer of exactly NV12's size is sampled, which also keeps the reads below within it:
    // 640 by 360 has 230400 bytes of luma and 345600 in all.
    if (size == luma * 3 / 2) {
      // The chroma plane has half the rows, each as many bytes wide as luma, with U and V in turn.
      // At 640 by 360 this is row 90, byte 320: the U of pair 160, with its V next.
      const BYTE* chroma = bytes + luma + static_cast<size_t>(height_ / 4) * width_ + width_ / 2;
      frame.centre[0] = bytes[static_cast<size_t>(height_ / 2) * width_ + width_ / 2];
      frame.centre[1] = chroma[0];
      frame.centre[2] = chroma[1];
    }
    // Samples may arrive on another thread while the test reads the records.
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.push_back(frame);
    return S_OK;
  }

  std::vector<GrabbedFrame> Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
  }

 private:
  // Private, so that the object can go only through Release.
  ~SampleGrabber() = default;
  const UINT32 width_, height_;
  // The first reference belongs to whoever created the object; SampleGrabberSession gives it up in
  // its destructor.
  LONG references_ = 1;
  std::mutex mutex_;
  std::vector<GrabbedFrame> frames_;
};

namespace {

// Waits for a session event of the given type, passing over others.
::testing::AssertionResult AwaitSessionEvent(IMFMediaSession* session, MediaEventType wanted) {
  // Ten seconds for the whole wait, however many other events arrive, polled in slices of at most
  // about 100 ms.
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
    // A failed status ends the wait whatever the event's type, so an error in the session is
    // reported at once and not as a timeout.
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

}  // namespace

SampleGrabberSession::SampleGrabberSession() : grabber_(nullptr) {}

// After a full Stop the session and sink are already null and only the grabber is left to release.
// Otherwise the session goes first, since it still uses the sink.
SampleGrabberSession::~SampleGrabberSession() {
  // A case that failed on the way leaves the session to be shut down here.
  if (session_) session_->Shutdown();
  session_.Reset();
  if (sink_) sink_->ShutdownObject();
  sink_.Reset();
  if (grabber_) grabber_->Release();
}

// An ASSERT that fails returns from here with the members made so far, which the destructor cleans
// up. The caller has to check for a fatal failure itself.
void SampleGrabberSession::Start(IMFMediaSource* source, DWORD formatIndex) {
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  Com<IMFStreamDescriptor> stream;
  Com<IMFMediaTypeHandler> handler;
  ASSERT_EQ(StreamTypeHandler(descriptor.Get(), stream.Put(), handler.Put()), S_OK);
  Com<IMFMediaType> type;
  ASSERT_EQ(handler->GetMediaTypeByIndex(formatIndex, type.Put()), S_OK);
  ASSERT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);
  UINT32 width = 0, height = 0;
  ASSERT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);

  grabber_ = new SampleGrabber(width, height);
  // The sink gets the very type just made current on the source, so both ends agree on the format
  // and the grabber knows the frame size.
  ASSERT_EQ(MFCreateSampleGrabberSinkActivate(type.Get(), grabber_, sink_.Put()), S_OK);
  // Samples carry system-clock times; the sink hands them on as they come.
  ASSERT_EQ(sink_->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE), S_OK);

  Com<IMFTopology> topology;
  ASSERT_EQ(MFCreateTopology(topology.Put()), S_OK);
  Com<IMFTopologyNode> sourceNode, outputNode;
  ASSERT_EQ(AddNode(topology.Get(), MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.Put()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, descriptor.Get()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream.Get()), S_OK);
  ASSERT_EQ(AddNode(topology.Get(), MF_TOPOLOGY_OUTPUT_NODE, outputNode.Put()), S_OK);
  // The node holds the activation object, from which the session makes the sink itself; hence
  // ShutdownObject on it later.
  ASSERT_EQ(outputNode->SetObject(sink_.Get()), S_OK);
  ASSERT_EQ(sourceNode->ConnectOutput(0, outputNode.Get(), 0), S_OK);

  ASSERT_EQ(MFCreateMediaSession(nullptr, session_.Put()), S_OK);
  ASSERT_EQ(session_->SetTopology(0, topology.Get()), S_OK);
  // SetTopology returns before the topology is in place, and a failure to resolve it shows up only
  // in an event.
  ASSERT_TRUE(AwaitSessionEvent(session_.Get(), MESessionTopologySet));
  // An empty position with GUID_NULL as the time format starts from the current position.
  PROPVARIANT position;
  PropVariantInit(&position);
  ASSERT_EQ(session_->Start(&GUID_NULL, &position), S_OK);
  ASSERT_TRUE(AwaitSessionEvent(session_.Get(), MESessionStarted));
}

void SampleGrabberSession::Stop() {
  ASSERT_TRUE(session_) << "not started";
  // EXPECT and not ASSERT, so that a failed step does not keep the later ones from tearing the
  // session down. Close has to complete, as its event tells, before Shutdown.
  EXPECT_EQ(session_->Stop(), S_OK);
  EXPECT_TRUE(AwaitSessionEvent(session_.Get(), MESessionStopped));
  EXPECT_EQ(session_->Close(), S_OK);
  EXPECT_TRUE(AwaitSessionEvent(session_.Get(), MESessionClosed));
  EXPECT_EQ(session_->Shutdown(), S_OK);
  session_.Reset();
  sink_->ShutdownObject();
  sink_.Reset();
}

std::vector<GrabbedFrame> SampleGrabberSession::Frames() const {
  // Before Start has made a grabber there is nothing recorded.
  if (!grabber_) return {};
  return grabber_->Frames();
}
