// QuillmereDoctor <clsid> [--try <friendly name>] [--json]: checks, one by
// one, what a software virtual camera over that media source needs, and says
// what to do about each thing it finds wrong.
// QuillmereDoctor --try-feed [--json]: checks the feed source likewise, then
// runs the feed end to end through a camera of its own (FeedTrial.h).
#include <windows.h>

#include <string>
#include <vector>

#include "doctor/CameraApiBinding.h"
#include "doctor/FeedTrial.h"
#include "doctor/FrameServerAccount.h"
#include "doctor/Output.h"
#include "doctor/PlatformStartup.h"
#include "doctor/Printers.h"
#include "doctor/SmartAppControl.h"
#include "doctor/SourceChecks.h"
#include "doctor/SystemChecks.h"
#include "doctor/Trial.h"

#ifdef __MINGW32__
// A CLSID and a friendly name, never file patterns.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

struct Arguments {
  std::wstring clsid;
  bool haveClsid = false;
  bool trial = false;
  bool feedTrial = false;
  std::wstring friendlyName;
  bool json = false;
};

bool Parse(int argc, wchar_t** argv, Arguments* arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--json" && !arguments->json) {
      arguments->json = true;
    } else if (argument == L"--try-feed" && !arguments->feedTrial) {
      arguments->feedTrial = true;
    } else if (argument == L"--try" && !arguments->trial && i + 1 < argc) {
      arguments->trial = true;
      arguments->friendlyName = argv[++i];
    } else if (!arguments->haveClsid && argument.compare(0, 2, L"--") != 0) {
      arguments->haveClsid = true;
      arguments->clsid = argument;
    } else {
      return false;
    }
  }
  // The feed's classes are its own: --try-feed takes no CLSID and no --try.
  if (arguments->feedTrial) return !arguments->haveClsid && !arguments->trial;
  return arguments->haveClsid;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Arguments arguments;
  if (!Parse(argc, argv, &arguments)) {
    WriteErrors(
        L"usage: QuillmereDoctor <clsid> [--try <friendly name>] [--json]\r\n"
        L"       QuillmereDoctor --try-feed [--json]\r\n");
    return 2;
  }
  // A missing DLL is a finding, not a dialog box for someone to close.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  CameraApiBinding api;
  std::vector<CheckResult> results;
  results.push_back(CheckWindowsBuild());
  results.push_back(CheckCameraApi(&api));
  // Before any camera API call, in every mode; stopped before the API is
  // unloaded.
  PlatformStartup platform;
  if (api.Create()) platform.Start();
  results.push_back(CheckCameraTypeSupported(api, platform));
  // Read once: what frame-server-service reports is the account that
  // source-access judges.
  const FrameServerConfig frameServer = ReadFrameServerConfig();
  results.push_back(CheckFrameServerService(frameServer));
  std::wstring clsid = arguments.clsid;
  if (arguments.feedTrial) results.push_back(CheckFeedRegistration(&clsid));
  // The feed's slots all name one DLL: the first registered slot's checks
  // stand for them all.
  const bool feedRegistered = !clsid.empty();
  SourceChecks sourceChecks(clsid, frameServer);
  if (!arguments.feedTrial || feedRegistered) {
    for (CheckResult& result : sourceChecks.RunAll()) {
      results.push_back(std::move(result));
    }
  }
  const SmartAppControlReading smartAppControl = ReadSmartAppControl();
  results.push_back(JudgeSmartAppControl(smartAppControl, sourceChecks.Signature()));
  std::vector<CheckResult> trial;
  if (arguments.feedTrial) trial = RunFeedTrial(api, platform, feedRegistered);
  if (arguments.trial) trial = RunTrial(api, platform, arguments.friendlyName, arguments.clsid);
  NoteSmartAppControl(smartAppControl, &trial);
  for (CheckResult& result : trial) results.push_back(std::move(result));

  if (arguments.json) {
    WriteOutput(RenderJson(results));
  } else {
    WriteOutput(RenderText(results));
  }
  return AnyFailed(results) ? 1 : 0;
}
