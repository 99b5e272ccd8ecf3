#include "camera/VirtualCameraLifecycle.h"
#include "feed/ChannelSecurity.h"
#include "feed/FeedSlots.h"
#include "feed/FrameExchange.h"
#include "feed/host/CameraApi.h"
#include "feed/host/ConsumerServer.h"
#include "feed/host/FeedArguments.h"
#include "feed/host/FeedOutput.h"
#include "feed/host/FrameDistributor.h"
#include "feed/host/FrameMailbox.h"
#include "feed/host/InputReader.h"
#include "feed/host/InputSection.h"
#include "feed/host/SlotClaim.h"

#ifdef __MINGW32__
// The arguments are a name, a format and a size, never file patterns.
extern "C" {
int _dowildcard = 0;
}
#endif

using namespace feed;

int wmain(int argc, wchar_t** argv) {
  const wchar_t* friendlyName = nullptr;
  InputFormat format = {};
  UINT32 fps = 0;
  InputKind input = InputKind::Pipe;
  const ArgumentProblem problem =
      ParseFeedArguments(argc, argv, &friendlyName, &format, &fps, &input);
  if (problem.kind != ArgumentProblem::None) {
    PrintUsage(problem);
    return 2;
  }
  if (!OffersOwnSize(format.width, format.height)) {
    NoteOwnSizeNotOffered(format.width, format.height, fps);
  }

  // Before anything is claimed: a system without the camera API is said to
  // be one, with nothing to give up.
  CameraApi api;
  HRESULT status = api.Bind();
  if (FAILED(status)) {
    const int exitStatus = ReportFailure(status);
    if (status == kCameraApiDllMissing || status == kCameraApiExportMissing) {
      NoteNoCameraApi(status);
    }
    return exitStatus;
  }

  // Everything that can fail before the camera exists, so that a failure
  // leaves no camera behind.
  ChannelSecurity security;
  status = security.ForPipe();
  if (FAILED(status)) return ReportFailure(status);
  DWORD slot = 0;
  HANDLE firstInstance = INVALID_HANDLE_VALUE;
  status = ClaimSlot(security, &slot, &firstInstance);
  if (FAILED(status)) return ReportFailure(status);
  InputSection section;
  FrameMailbox mailbox;
  if (input == InputKind::Shared) {
    status = section.Create(format.FrameBytes());
    if (SUCCEEDED(status)) mailbox.Share(section, format.FrameBytes());
  } else {
    status = mailbox.Allocate(format.FrameBytes());
  }
  if (FAILED(status)) {
    CloseHandle(firstInstance);
    return ReportFailure(status);
  }
  // The server owns the slot's instances from here, and releases the slot
  // when it stops; the distributor writes into the server's consumers, so
  // it stops first.
  ConsumerServer server;
  Announcements announcements;
  FrameDistributor distributor;
  const auto stopServing = [&] {
    distributor.Stop();
    server.Stop();
  };
  const FeedOffer offer = {kChannelMagic, kChannelVersion, format.width, format.height, fps};
  status = server.Start(slot, firstInstance, &security, mailbox.NewFrame(), offer, &announcements);
  if (SUCCEEDED(status)) status = distributor.Start(format, &mailbox, &server);
  if (FAILED(status)) {
    stopServing();
    return ReportFailure(status);
  }
  // The offer before the camera: the platform may make the source while it
  // starts the camera, and the source reads its types from the offer then.
  server.Open();

  const wchar_t* const slotClsid = kSlotClsidStrings[slot];
  return RunVirtualCamera(
      api.Create(), friendlyName, slotClsid, ReportFailure,
      [&] {
        if (input == InputKind::Shared) {
          AnnounceInput(section.Name(), kBufferCount, format.FrameBytes());
        }
        announcements.AnnounceReady(slotClsid);
        if (input == InputKind::Shared) {
          HoldUntilInputEnds();
        } else {
          const UINT32 partial = ReadFramesUntilInputEnds(mailbox);
          if (partial > 0) NoteDroppedPartialFrame(partial, format.FrameBytes());
        }
        distributor.Stop();
      },
      // The slot stays claimed until its camera is gone.
      stopServing);
}
