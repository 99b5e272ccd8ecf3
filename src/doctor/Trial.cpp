/*
 * Takes a temporary camera through creation, start, media source and formats, and records a result
 * for each step. When a step fails, the ones after it are recorded as skipped, so the same four
 * ids come out in the same order on every path. RunTrial creates the camera and lends it to
 * TrialWithCamera, which may return early at several points; RemoveTrialCamera then follows in
 * every case and ends the reference. The remaining functions turn media types and failed calls
 * into text and results, and are declared in the header for use elsewhere.
 */
#include "doctor/Trial.h"

#include <mfapi.h>
#include <mfidl.h>
#include <objbase.h>
#include <stdio.h>

#include "doctor/ConsoleInterruption.h"
#include "doctor/StatusMeaning.h"

namespace {

const char kCreate[] = "trial-create";
const char kStart[] = "trial-start";
const char kMediaSource[] = "trial-media-source";
const char kFormats[] = "trial-formats";
const char kInterrupted[] = "trial-interrupted";

// Gives a readable code where the GUID holds one, a number where its first field is not printable
// text, and the whole GUID when it does not follow the FOURCC pattern.
std::wstring SubtypeName(const GUID& subtype) {
  // FOURCC formats share one GUID pattern, the code in the first field.
  static const GUID kBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // Compares the 12 bytes from Data2 to the end, leaving out Data1, which differs by format.
  if (memcmp(&subtype.Data2, &kBase.Data2, sizeof(GUID) - sizeof subtype.Data1) == 0) {
    std::wstring code;
    for (int i = 0; i < 4; ++i) {
      // The lowest byte is the first character: 0x3231564E gives 4E, 56, 31, 32, which reads
      // "NV12".
      const unsigned unit = (subtype.Data1 >> (8 * i)) & 0xFF;
      if (unit < 0x20 || unit >= 0x7F) {
        // Drops the characters gathered so far, so that a partly printable value falls through to
        // the number form.
        code.clear();
        break;
      }
      code += static_cast<wchar_t>(unit);
    }
    if (!code.empty()) return code;
    return L"format " + std::to_wstring(subtype.Data1);
  }
  // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
  wchar_t text[40];
  StringFromGUID2(subtype, text, 40);
  return text;
}

}  // namespace

// Leaves out the size or the rate when the type lacks that attribute, so a partial type still gets
// a description.
std::wstring DescribeType(IMFMediaType* type) {
  GUID subtype = {};
  UINT64 size = 0;
  UINT64 rate = 0;
  std::wstring text =
      SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ? SubtypeName(subtype) : L"no subtype";
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) {
    // Width is in the upper 32 bits and height in the lower: 0x00000500000002D0 is 1280x720.
    text += L" " + std::to_wstring(size >> 32) + L"x" + std::to_wstring(size & 0xFFFFFFFF);
  }
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate))) {
    const UINT32 top = static_cast<UINT32>(rate >> 32);
    const UINT32 bottom = static_cast<UINT32>(rate);
    wchar_t fps[32];
    // The rate is a fraction, numerator in the upper half. 30/1 and 60/2 both print "30 fps", and
    // 30000/1001 prints "29.97 fps". The zero test must come first, as the remainder would
    // otherwise divide by zero.
    if (bottom != 0 && top % bottom == 0) {
      swprintf(fps, 32, L" %lu fps", static_cast<unsigned long>(top / bottom));
    } else if (bottom != 0) {
      swprintf(fps, 32, L" %.2f fps", static_cast<double>(top) / bottom);
    } else {
      swprintf(fps, 32, L" %lu/0 fps", static_cast<unsigned long>(top));
    }
    text += fps;
  }
  return text;
}

CheckResult Failed(const char* id, const std::wstring& call, HRESULT status) {
  CheckResult result =
      Fail(id, call + L" failed: " + DescribeStatus(status), MeaningOf(status).fix);
  // Keeps the raw code beside the text, so a caller can test it without parsing the detail.
  result.status = status;
  return result;
}

// Only borrows the presentation: the caller releases it. Every stream, handler and type obtained
// here is released before the return, on the failure paths too.
CheckResult ListFormats(const char* id, IMFPresentationDescriptor* presentation) {
  DWORD streams = 0;
  HRESULT status = presentation->GetStreamDescriptorCount(&streams);
  if (FAILED(status)) return Failed(id, L"GetStreamDescriptorCount", status);
  if (streams == 0) {
    return Fail(id, L"the media source has no streams",
                L"the source must offer at least one video stream");
  }
  std::wstring detail;
  DWORD types = 0;
  for (DWORD i = 0; i < streams; ++i) {
    BOOL selected = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    status = presentation->GetStreamDescriptorByIndex(i, &selected, &stream);
    if (FAILED(status)) return Failed(id, L"GetStreamDescriptorByIndex", status);
    IMFMediaTypeHandler* handler = nullptr;
    status = stream->GetMediaTypeHandler(&handler);
    // Released before the status is looked at, so the failure return needs no clean-up; the
    // handler has a reference of its own.
    stream->Release();
    if (FAILED(status)) return Failed(id, L"GetMediaTypeHandler", status);
    DWORD count = 0;
    status = handler->GetMediaTypeCount(&count);
    if (FAILED(status)) {
      handler->Release();
      return Failed(id, L"GetMediaTypeCount", status);
    }
    // Streams are parted by semicolons and types by commas, as in "stream 0: NV12 1280x720 30 fps,
    // YUY2 640x480 30 fps; stream 1: no media types".
    if (!detail.empty()) detail += L"; ";
    detail += L"stream " + std::to_wstring(i) + L":";
    for (DWORD j = 0; j < count; ++j) {
      IMFMediaType* type = nullptr;
      status = handler->GetMediaTypeByIndex(j, &type);
      if (FAILED(status)) {
        handler->Release();
        return Failed(id, L"GetMediaTypeByIndex", status);
      }
      detail += (j == 0 ? L" " : L", ") + DescribeType(type);
      type->Release();
    }
    if (count == 0) detail += L" no media types";
    types += count;
    handler->Release();
  }
  // With no type on any stream, the detail already says "no media types" for each and serves as
  // the finding.
  if (types == 0) {
    return Fail(id, detail, L"the source must offer at least one media type per stream");
  }
  return Ok(id, detail);
}

namespace {

// The trial from a created camera on, each step's result added in turn.
void TrialWithCamera(IMFVirtualCamera* camera, std::vector<CheckResult>* results) {
  // The camera is borrowed: no return from this function removes or releases it, since RunTrial
  // does so afterwards.
  HRESULT status = camera->Start(nullptr);
  if (FAILED(status)) {
    results->push_back(Failed(kStart, L"IMFVirtualCamera::Start", status));
    results->push_back(Skipped(kMediaSource, L"the camera did not start"));
    results->push_back(Skipped(kFormats, L"the camera did not start"));
    return;
  }
  results->push_back(Ok(kStart, L"IMFVirtualCamera::Start: " + DescribeStatus(status)));
  // The one point where an interruption cuts the steps short; past it, the remaining calls run
  // through and the interruption is reported after the removal.
  if (Interrupted()) {
    results->push_back(Skipped(kMediaSource, L"interrupted"));
    results->push_back(Skipped(kFormats, L"interrupted"));
    return;
  }

  IMFMediaSource* source = nullptr;
  status = camera->GetMediaSource(&source);
  if (FAILED(status)) {
    results->push_back(Failed(kMediaSource, L"IMFVirtualCamera::GetMediaSource", status));
    results->push_back(Skipped(kFormats, L"no media source"));
    return;
  }
  // Asking for the descriptor is what makes the frame server load the source.
  IMFPresentationDescriptor* presentation = nullptr;
  status = source->CreatePresentationDescriptor(&presentation);
  if (FAILED(status)) {
    // From here on the source is this function's to release, on this path and at the end.
    source->Release();
    results->push_back(
        Failed(kMediaSource, L"IMFMediaSource::CreatePresentationDescriptor", status));
    results->push_back(Skipped(kFormats, L"no presentation descriptor"));
    return;
  }
  // What this proves: the platform handed out the camera's shared source,
  // and that source answered for its descriptors.
  results->push_back(Ok(kMediaSource,
                        L"the platform gave the camera's shared media source, and it gave its "
                        L"presentation descriptor"));
  // Must run before the releases below, as it reads the descriptor.
  results->push_back(ListFormats(kFormats, presentation));
  presentation->Release();
  source->Release();
}

}  // namespace

std::wstring TrialCameraName(const std::wstring& friendlyName) {
  return friendlyName + kTrialSuffix;
}

std::vector<CheckResult> RunTrial(const CameraApiBinding& api, const PlatformStartup& platform,
                                  const std::wstring& friendlyName, const std::wstring& clsid) {
  std::vector<CheckResult> results;
  // Captures results by reference, so each call appends the three later steps to the list being
  // built.
  const auto skipRest = [&](const std::wstring& reason) {
    for (const char* id : {kStart, kMediaSource, kFormats}) results.push_back(Skipped(id, reason));
  };
  const auto create = api.Create();
  if (!create) {
    results.push_back(Skipped(kCreate, L"the system has no camera API"));
    skipRest(L"the system has no camera API");
    return results;
  }
  if (!platform.Started()) {
    results.push_back(Failed(kCreate, platform.FailedCall(), platform.Status()));
    skipRest(L"COM or Media Foundation did not start");
    return results;
  }
  // A camera of its own: cameras are keyed by their parameters, so one with
  // a running host's name and CLSID would be that host's camera, and the
  // trial's removal would take it from every app using it.
  const std::wstring name = TrialCameraName(friendlyName);
  IMFVirtualCamera* camera = nullptr;
  // The null pointer and zero count name no device categories, which leaves the platform to use
  // its defaults.
  const HRESULT status =
      create(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
             MFVirtualCameraAccess_CurrentUser, name.c_str(), clsid.c_str(), nullptr, 0, &camera);
  if (FAILED(status)) {
    results.push_back(Failed(kCreate, L"MFCreateVirtualCamera \"" + name + L"\"", status));
    skipRest(L"no camera was created");
    return results;
  }
  results.push_back(
      Ok(kCreate, L"MFCreateVirtualCamera \"" + name + L"\": " + DescribeStatus(status)));
  {
    // From the camera's creation to its removal, as in the feed trial: the
    // trial's few calls run to their end, and the camera goes.
    ConsoleInterruption interruption;
    // RemoveTrialCamera must come second: it uses up the only reference and writes to the last
    // result.
    TrialWithCamera(camera, &results);
    RemoveTrialCamera(camera, &results);
  }
  // Added after the removal, so that a failed removal is noted on the trial's last step and not on
  // this entry.
  if (Interrupted()) {
    results.push_back(Fail(kInterrupted, L"interrupted during the trial; the camera was removed",
                           L"run the doctor again and let it finish: it takes a few seconds"));
  }
  return results;
}

void RemoveTrialCamera(IMFVirtualCamera* camera, std::vector<CheckResult>* results) {
  // A session camera goes with its last reference; removing it first makes
  // sure, and says so when it cannot.
  const HRESULT removal = camera->Remove();
  // Shutdown and release follow even when Remove failed, and the caller's pointer must not be used
  // afterwards.
  camera->Shutdown();
  camera->Release();
  CameraRemoved();
  if (FAILED(removal)) {
    // Needs at least one result in the list, since back() on an empty vector is undefined;
    // RunTrial has added trial-create by then.
    CheckResult& last = results->back();
    last.detail += L"; removing the camera failed: " + DescribeStatus(removal);
    // Only a passing result is lowered to a warning. One that failed or was skipped keeps its
    // outcome and its fix, which matter more than the removal.
    if (last.outcome == Outcome::Ok) {
      last.outcome = Outcome::Warn;
      last.fix = L"the camera goes with the doctor's process; nothing more to do";
    }
  }
}
