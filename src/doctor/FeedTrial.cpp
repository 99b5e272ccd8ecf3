/*
 * Runs the whole feed path once inside the doctor and reports each stage as a finding.
 * RunFeedTrial claims a slot, serves it with the feed host's own classes, has FrameWriter publish
 * numbered frames, and creates a camera over that slot. TrialWithSource then opens the camera's
 * source as an app would, pulls samples and judges them, matching each frame's number to the time
 * the writer noted. TrialEvents carries what the server's thread saw back to the doctor's.
 * Teardown order matters: source, camera, then writer, distributor and server.
 */
#include "doctor/FeedTrial.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <stdio.h>

#include <algorithm>

#include "doctor/ConsoleInterruption.h"
#include "doctor/FeedPull.h"
#include "doctor/FeedVerdicts.h"
#include "doctor/SourceChecks.h"
#include "doctor/StatusMeaning.h"
#include "doctor/TestFrames.h"
#include "doctor/Trial.h"
#include "feed/ChannelSecurity.h"
#include "feed/FeedSlots.h"
#include "feed/host/ConsumerServer.h"
#include "feed/host/FrameDistributor.h"
#include "feed/host/FrameMailbox.h"
#include "feed/host/SlotClaim.h"

namespace {

const char kSlot[] = "feed-slot";
const char kCamera[] = "feed-camera";
const char kMediaSource[] = "feed-media-source";
const char kFormats[] = "feed-formats";
const char kAttach[] = "feed-attach";
const char kInterrupted[] = "feed-interrupted";
// In the order the stages run, which skipFrom relies on: its index is the first stage without a
// result. After slot, camera and media source have reported, skipFrom(3) adds the remaining six,
// so each of the nine ids appears once.
const char* const kLiveIds[] = {kSlot,       kCamera,      kMediaSource, kFormats,    kAttach,
                                kFeedFrames, kFeedColours, kFeedRate,    kFeedLatency};

// What the trial sends: the feed's first format, as the feed host takes it.
constexpr feed::InputFormat kInput = {feed::InputLayout::Bgra, 1280, 720};
constexpr DWORD kFrameIntervalMs = 33;
// At one frame every 33 ms, about 60 frames are published during the pull.
constexpr DWORD kPullMs = 2000;

const wchar_t kNoPipeFix[] =
    L"the frame server could not open the slot's pipe: frame-server-service must show the "
    L"service's account (LOCAL SERVICE) and its service SID type; a security product that "
    L"filters named pipes must allow \\\\.\\pipe\\QuillmereFeed-1 to -8 between the frame "
    L"server and the user";
const wchar_t kRefusedFix[] =
    L"the feed source and this doctor come from different releases, or this side could not "
    L"open the source's frame section (its descriptor): reinstall Quillmere so that "
    L"QuillmereFeedSource.dll, QuillmereFeed.exe and QuillmereDoctor.exe are one release";
// Starts with a semicolon because it is appended to the fix text of a failed start.
const wchar_t kInUse[] =
    L"; if the camera is in use: the platform gives one app exclusive control of a camera, and "
    L"other "
    L"apps must open it shared (the frame server's shared mode); an app that holds a camera "
    L"exclusively keeps every other app from it until it lets go";

// What the consumer server saw, from its thread.
class TrialEvents final : public feed::ConsumerEvents {
 public:
  void Attached(const feed::AttachRequest& request) override {
    AcquireSRWLockExclusive(&lock_);
    // The post-increment keeps the first request and only counts later ones; Refused does the same
    // with its status.
    if (attached_++ == 0) request_ = request;
    ReleaseSRWLockExclusive(&lock_);
  }
  void AllDetached() override {}
  void Refused(HRESULT status) override {
    AcquireSRWLockExclusive(&lock_);
    if (refused_++ == 0) refusal_ = status;
    ReleaseSRWLockExclusive(&lock_);
  }

  // Copies the state under the shared lock and builds the text after letting go, so the server's
  // thread is not held up by string work. One attach outweighs any number of refusals.
  CheckResult Result(DWORD slot) {
    AcquireSRWLockShared(&lock_);
    const DWORD attached = attached_;
    const DWORD refused = refused_;
    const feed::AttachRequest request = request_;
    const HRESULT refusal = refusal_;
    ReleaseSRWLockShared(&lock_);
    if (attached > 0) {
      return Ok(kAttach, L"the feed source attached to slot " + std::to_wstring(slot + 1) +
                             L"'s pipe and asked for " +
                             (request.fourcc == feed::kFourccNv12 ? L"NV12 " : L"YUY2 ") +
                             std::to_wstring(request.width) + L"x" +
                             std::to_wstring(request.height));
    }
    if (refused > 0) {
      // The feed host's code refuses a request it does not know with
      // E_INVALIDARG, and passes on the platform's status for a section it
      // cannot open.
      return Fail(kAttach,
                  L"a feed source connected to the slot's pipe, but its request could not be "
                  L"taken: " +
                      (refusal == E_INVALIDARG
                           ? Hex(static_cast<unsigned long>(refusal)) +
                                 L", a request of another release's channel"
                           : L"its frame section could not be opened, " + DescribeStatus(refusal)),
                  kRefusedFix);
    }
    return Fail(kAttach, L"no feed source connected to the slot's pipe", kNoPipeFix);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  DWORD attached_ = 0;
  DWORD refused_ = 0;
  feed::AttachRequest request_ = {};
  HRESULT refusal_ = S_OK;
};

LONGLONG Now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

// "NV12 1280x720 30.00 fps".
std::wstring DescribeFormat(const StreamFormat& format) {
  wchar_t rate[32];
  swprintf(rate, 32, L" %.2f fps", format.rate);
  return std::wstring(format.nv12 ? L"NV12 " : L"YUY2 ") + std::to_wstring(format.width) + L"x" +
         std::to_wstring(format.height) + rate;
}

// Writes numbered frames into the mailbox, one every frame interval, and
// keeps when each number was published.
class FrameWriter {
 public:
  // The mailbox is borrowed and must outlive the thread. RunFeedTrial declares it before the
  // writer, so the writer is destroyed, and its thread joined, first.
  explicit FrameWriter(feed::FrameMailbox* mailbox) : mailbox_(mailbox) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  ~FrameWriter() { Stop(); }

  // If the thread cannot be created, the event stays open for Stop or the destructor to close.
  HRESULT Start() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_) return HRESULT_FROM_WIN32(GetLastError());
    thread_ = CreateThread(nullptr, 0, &FrameWriter::Run, this, 0, nullptr);
    return thread_ ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  // The thread is joined before the event it waits on is closed. Handles are cleared as they go,
  // so the destructor's second call does nothing, and a call without a successful Start is fine
  // too.
  void Stop() {
    if (thread_) {
      SetEvent(stop_);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (stop_) CloseHandle(stop_);
    stop_ = nullptr;
  }
  // When a number was published, or 0 if it was not (yet).
  LONGLONG WrittenAt(uint32_t number) const {
    // Exchanging 0 for 0 changes nothing and serves as an atomic 64-bit read against the writer's
    // thread. It needs a non-const pointer, hence the mutable array.
    return InterlockedCompareExchange64(&written_[number & testframes::kNumberMask], 0, 0);
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<FrameWriter*>(self)->Write();
    return 0;
  }
  void Write() {
    // Numbers from 1: a slate can never read as number 0 of ours either.
    uint32_t number = 1;
    // The first frame goes out at once. After that the wait is both the pacing and the stop
    // signal: a time-out means another frame, and a set event ends the loop.
    do {
      testframes::DrawBgra(number, mailbox_->WriterBuffer(), kInput.width, kInput.height);
      // Noted before Publish, so that whoever receives the frame already finds its time. The other
      // order could let a sample arrive while the entry still held 0 or the previous round's time.
      InterlockedExchange64(&written_[number & testframes::kNumberMask], Now());
      mailbox_->Publish();
      // Numbers wrap at the mask and pass over 0, so a long run reuses entries and overwrites
      // their older times.
      number = (number + 1) & testframes::kNumberMask;
      if (number == 0) number = 1;
    } while (WaitForSingleObject(stop_, kFrameIntervalMs) == WAIT_TIMEOUT);
  }

  feed::FrameMailbox* mailbox_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  // One entry for each number the mask allows, all 0 until published, which is what WrittenAt
  // returns for an unknown time.
  mutable volatile LONGLONG written_[testframes::kNumberMask + 1] = {};
};

// Reads the sample as tightly packed rows of the given format. The contiguous buffer is a
// reference of its own, released on every path, and reading is written only when the buffer is
// long enough.
HRESULT ReadSample(IMFSample* sample, bool nv12, UINT32 width, UINT32 height,
                   testframes::Reading* reading) {
  IMFMediaBuffer* buffer = nullptr;
  HRESULT status = sample->ConvertToContiguousBuffer(&buffer);
  if (FAILED(status)) return status;
  BYTE* bytes = nullptr;
  DWORD length = 0;
  status = buffer->Lock(&bytes, nullptr, &length);
  if (FAILED(status)) {
    buffer->Release();
    return status;
  }
  const UINT32 stride = nv12 ? width : width * 2;
  // For 1280x720, NV12 needs 1,382,400 bytes and YUY2 1,843,200. The cast comes first so that the
  // product is computed in size_t.
  const size_t needed =
      nv12 ? static_cast<size_t>(width) * height * 3 / 2 : static_cast<size_t>(width) * height * 2;
  if (length < needed) {
    status = MF_E_BUFFERTOOSMALL;
  } else {
    // NV12 keeps its chroma plane right after the luma, at width times height (byte 921,600 for
    // 1280x720), with the same stride. YUY2 has one plane, so the second pointer and stride stay
    // empty.
    const testframes::Picture picture = {
        nv12,
        width,
        height,
        {bytes, nv12 ? bytes + static_cast<size_t>(width) * height : nullptr},
        {static_cast<LONG>(stride), static_cast<LONG>(nv12 ? width : 0)}};
    *reading = testframes::Read(picture, kInput.width, kInput.height);
  }
  buffer->Unlock();
  buffer->Release();
  return status;
}

// Makes stream 0's first type current and selects the stream; `call` names
// what failed.
HRESULT ChooseFirstType(IMFPresentationDescriptor* presentation, IMFStreamDescriptor** descriptor,
                        IMFMediaType** type, const wchar_t** call) {
  // The descriptor and type may already be set when a later step fails. They belong to the caller
  // either way, which releases whichever is not null.
  BOOL selected = FALSE;
  *call = L"GetStreamDescriptorByIndex";
  HRESULT status = presentation->GetStreamDescriptorByIndex(0, &selected, descriptor);
  if (FAILED(status)) return status;
  IMFMediaTypeHandler* handler = nullptr;
  *call = L"GetMediaTypeHandler";
  status = (*descriptor)->GetMediaTypeHandler(&handler);
  if (FAILED(status)) return status;
  *call = L"GetMediaTypeByIndex";
  status = handler->GetMediaTypeByIndex(0, type);
  if (SUCCEEDED(status)) {
    *call = L"SetCurrentMediaType";
    status = handler->SetCurrentMediaType(*type);
  }
  handler->Release();
  if (FAILED(status)) return status;
  *call = L"SelectStream";
  return presentation->SelectStream(0);
}

// From the camera's source on: the formats, the pull and its verdicts.
// Adds every result from feed-media-source on.
void TrialWithSource(IMFVirtualCamera* camera, DWORD slot, const FrameWriter& writer,
                     TrialEvents* events, std::vector<CheckResult>* results) {
  // Fills in the ids from first on, so that the list stays complete wherever the trial stops.
  const auto skipFrom = [&](size_t first, const std::wstring& reason) {
    for (size_t i = first; i < sizeof kLiveIds / sizeof kLiveIds[0]; ++i) {
      results->push_back(Skipped(kLiveIds[i], reason));
    }
  };
  IMFMediaSource* source = nullptr;
  HRESULT status = camera->GetMediaSource(&source);
  if (FAILED(status)) {
    // This failure takes index 2 itself, so the skipping starts at 3.
    results->push_back(Failed(kMediaSource, L"IMFVirtualCamera::GetMediaSource", status));
    skipFrom(3, L"no media source");
    return;
  }
  IMFPresentationDescriptor* presentation = nullptr;
  status = source->CreatePresentationDescriptor(&presentation);
  if (FAILED(status)) {
    source->Release();
    results->push_back(
        Failed(kMediaSource, L"IMFMediaSource::CreatePresentationDescriptor", status));
    skipFrom(3, L"no presentation descriptor");
    return;
  }
  results->push_back(Ok(kMediaSource,
                        L"the platform gave the camera's media source, and it gave its "
                        L"presentation descriptor"));
  CheckResult formats = ListFormats(kFormats, presentation);
  // Read before the result is moved into the list on the next line.
  const bool listed = formats.outcome == Outcome::Ok;
  results->push_back(std::move(formats));

  // Stream 0 in its first type, as an app that takes the default would.
  IMFStreamDescriptor* descriptor = nullptr;
  IMFMediaType* type = nullptr;
  const wchar_t* call = L"";
  // When no formats were listed, status still holds the earlier success, so the branches below
  // must test listed before status.
  if (listed) status = ChooseFirstType(presentation, &descriptor, &type, &call);
  StreamFormat chosen;
  if (listed && SUCCEEDED(status)) {
    status = FormatOf(type, &chosen);
    if (FAILED(status)) call = L"choosing the first type";
  }
  if (type) type->Release();

  IMFMediaStream* stream = nullptr;
  bool started = false;
  if (!listed) {
    skipFrom(4, L"no media type to stream");
  } else if (FAILED(status)) {
    results->push_back(Failed(kAttach, call, status));
    skipFrom(5, L"the stream could not be set up");
  } else {
    // An empty start position asks the source to start from where it is, which for a live camera
    // means now.
    PROPVARIANT start;
    PropVariantInit(&start);
    status = source->Start(presentation, nullptr, &start);
    if (SUCCEEDED(status)) {
      // Set apart from status because the waits below may still fail, and Stop is owed once Start
      // has succeeded.
      started = true;
      status =
          WaitForEvent(source, MENewStream, IID_IMFMediaStream, reinterpret_cast<void**>(&stream));
    }
    // MENewStream comes from the source's queue and hands over the stream; MEStreamStarted comes
    // from the stream's own queue. Only its arrival matters, so no object is asked for.
    if (SUCCEEDED(status)) status = WaitForEvent(stream, MEStreamStarted, IID_IUnknown, nullptr);
    // Ctrl-C ends a wait with the same status as a time-out, so it is asked about first; otherwise
    // an interruption would be reported as a source that did not start.
    if (FAILED(status) && Interrupted()) {
      skipFrom(4, L"interrupted");
    } else if (FAILED(status)) {
      CheckResult failed = Failed(kAttach, L"starting the source", status);
      // The doctor cannot see who holds a camera: where the status does not
      // say, it explains the two ways of holding one.
      if (!MeaningOf(status).name) failed.fix += kInUse;
      results->push_back(failed);
      skipFrom(5, L"the source did not start");
    } else {
      // The frames are read, and the rate judged, by the type the stream
      // runs in, which is the trial's choice only if no app chose first.
      StreamFormat running;
      status = RunningFormat(stream, &running);
      if (FAILED(status)) {
        results->push_back(Failed(kAttach, L"reading the stream's current type", status));
        skipFrom(5, L"the stream's type is not known");
      } else {
        FeedPull pull;
        // The pull runs on this thread and returns before the captured locals go. Samples are
        // decoded by the running format, since the chosen one could give the wrong size or planes.
        PullSamples(
            stream, kPullMs,
            [&](IMFSample* sample, testframes::Reading* reading) {
              return ReadSample(sample, running.nv12, running.width, running.height, reading);
            },
            [&](uint32_t number) { return writer.WrittenAt(number); }, &pull);
        // A pull cut short has too few samples for a fair verdict, so its counts are dropped and
        // the attach finding is skipped with the rest.
        if (Interrupted()) {
          skipFrom(4, L"interrupted");
        } else {
          // Asked only after the pull, which gives the feed source time to connect.
          CheckResult attach = events->Result(slot);
          const bool attached = attach.outcome == Outcome::Ok;
          // Both formats come from FormatOf, so equal types give exactly equal rates and the
          // comparison of doubles holds.
          if (running.nv12 != chosen.nv12 || running.width != chosen.width ||
              running.height != chosen.height || running.rate != chosen.rate) {
            attach.detail += L"; the stream runs in " + DescribeFormat(running) +
                             L", not the doctor's choice of " + DescribeFormat(chosen) +
                             L": another app chose it first";
          }
          results->push_back(std::move(attach));
          JudgeFeedPull(pull, running.rate, attached, results);
        }
      }
    }
  }
  // Reached by every path past the presentation descriptor, so each object is tested first. The
  // source is stopped before the references to it and its stream are given up.
  if (started) source->Stop();
  if (stream) stream->Release();
  if (descriptor) descriptor->Release();
  presentation->Release();
  source->Release();
}

}  // namespace

std::wstring FeedTrialCameraName() {
  return TrialCameraName(L"Quillmere feed");
}

// Returns a result for each id in kLiveIds whichever way it ends. Unmet preconditions skip all
// nine rather than fail, as nothing was tried.
std::vector<CheckResult> RunFeedTrial(const CameraApiBinding& api, const PlatformStartup& platform,
                                      bool registered) {
  std::vector<CheckResult> results;
  const auto skipFrom = [&](size_t first, const std::wstring& reason) {
    for (size_t i = first; i < sizeof kLiveIds / sizeof kLiveIds[0]; ++i) {
      results.push_back(Skipped(kLiveIds[i], reason));
    }
  };
  const auto create = api.Create();
  if (!registered) {
    skipFrom(0, L"the feed source is not registered");
    return results;
  }
  if (!create) {
    skipFrom(0, L"the system has no camera API");
    return results;
  }
  if (!platform.Started()) {
    skipFrom(0, L"COM or Media Foundation did not start");
    return results;
  }

  // Declared outside the block below, so that it is destroyed after the slot's objects. Its
  // destructor signals that everything is finished, which a console close waits for.
  ConsoleInterruption interruption;
  {
    // As the feed host: everything that can fail before the camera exists.
    feed::ChannelSecurity security;
    HRESULT status = security.ForPipe();
    DWORD slot = 0;
    HANDLE firstInstance = INVALID_HANDLE_VALUE;
    if (SUCCEEDED(status)) status = feed::ClaimSlot(security, &slot, &firstInstance);
    // Told apart from other failures because the user can cure it by ending a feed.
    if (status == feed::kAllSlotsTaken) {
      results.push_back(Fail(kSlot, L"all eight feed slots are in use",
                             L"each feed camera an app holds takes a slot: end a feed (close the "
                             L"app whose feed camera you do not need), then run the doctor again"));
      skipFrom(1, L"no free slot");
      return results;
    }
    if (FAILED(status)) {
      results.push_back(Failed(kSlot, L"claiming a slot's pipe", status));
      skipFrom(1, L"no slot");
      return results;
    }
    feed::FrameMailbox mailbox;
    status = mailbox.Allocate(kInput.FrameBytes());
    if (FAILED(status)) {
      // The server has not taken the pipe handle yet, so it is closed here to free the slot.
      CloseHandle(firstInstance);
      results.push_back(Failed(kSlot, L"allocating the frames", status));
      skipFrom(1, L"no frames");
      return results;
    }
    // Locals are destroyed in reverse, so the writer goes before the distributor and server, and
    // these before the events, mailbox and security they were given.
    TrialEvents events;
    feed::ConsumerServer server;
    feed::FrameDistributor distributor;
    FrameWriter writer(&mailbox);
    const feed::FeedOffer offer = {feed::kChannelMagic, feed::kChannelVersion, kInput.width,
                                   kInput.height, feed::kDefaultFeedRate};
    // Consumers first, frames last: the server, then the distributor that feeds it, then the
    // writer. A failure at any step skips the later ones and falls through to the stops below.
    status = server.Start(slot, firstInstance, &security, mailbox.NewFrame(), offer, &events);
    if (SUCCEEDED(status)) status = distributor.Start(kInput, &mailbox, &server);
    if (SUCCEEDED(status)) status = writer.Start();
    if (FAILED(status)) {
      results.push_back(Failed(kSlot, L"serving the slot", status));
      skipFrom(1, L"the slot is not served");
    } else {
      // Slots count from 0 in the code and from 1 in text: slot 0 is shown as slot 1.
      results.push_back(Ok(kSlot, L"slot " + std::to_wstring(slot + 1) + L" (" +
                                      feed::kSlotClsidStrings[slot] +
                                      L"), served as a feed host "
                                      L"serves it"));
      server.Open();
      const std::wstring name = FeedTrialCameraName();
      IMFVirtualCamera* camera = nullptr;
      // The slot's CLSID string is the camera's source id, which ties this camera to the slot
      // claimed above.
      status = create(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                      MFVirtualCameraAccess_CurrentUser, name.c_str(),
                      feed::kSlotClsidStrings[slot], nullptr, 0, &camera);
      if (FAILED(status)) {
        results.push_back(Failed(kCamera, L"MFCreateVirtualCamera \"" + name + L"\"", status));
        skipFrom(2, L"no camera was created");
      } else {
        status = camera->Start(nullptr);
        if (FAILED(status)) {
          results.push_back(Failed(kCamera, L"IMFVirtualCamera::Start \"" + name + L"\"", status));
          skipFrom(2, L"the camera did not start");
        } else {
          results.push_back(Ok(kCamera, L"\"" + name + L"\" created and started over slot " +
                                            std::to_wstring(slot + 1)));
          TrialWithSource(camera, slot, writer, &events, &results);
        }
        // Runs whether or not the start succeeded, because the camera was created in both cases.
        // It comes after TrialWithSource has released the media source.
        RemoveTrialCamera(camera, &results);
      }
    }
    // The camera is gone: now the slot may go, as the feed host lets it.
    writer.Stop();
    distributor.Stop();
    server.Stop();
  }
  // An extra finding beyond kLiveIds. The stages cut short are only skipped, so this failure is
  // what makes AnyFailed true for an interrupted run.
  if (Interrupted()) {
    results.push_back(Fail(kInterrupted,
                           L"interrupted before the trial ended; the camera was removed and the "
                           L"slot freed",
                           L"run the doctor again and let it finish: it takes a few seconds"));
  }
  return results;
}
