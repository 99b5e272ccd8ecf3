/*
 * Turns a platform status into words for the user. MeaningOf finds the status in a fixed table of
 * names, likely causes and fixes, and DescribeStatus puts the name and cause after the hex form.
 * The fix is not part of that description, so a caller that wants it asks MeaningOf as well.
 */
#include "doctor/StatusMeaning.h"

#include <stdio.h>

namespace {

// The status is unsigned so that codes such as 0x80040154 can be written as they are; in a signed
// field the braces would reject them as narrowing.
struct Row {
  unsigned long status;
  StatusMeaning meaning;
};

const Row kRows[] = {
    {0x00000000, {L"S_OK", L"success", L""}},
    {0x80040154,
     {L"REGDB_E_CLASSNOTREG",
      L"no COM class is registered under the CLSID in the machine-wide view",
      L"register the media source under HKLM\\SOFTWARE\\Classes (regsvr32 as an administrator) "
      L"or check the CLSID"}},
    {0x800401F9,
     {L"CO_E_ERRORINDLL",
      L"COM found the DLL but cannot use it: wrong architecture, a missing dependency or export, "
      L"or a class factory that does not hand out an IMFActivate",
      L"run the static checks on the source and fix what they report"}},
    {0x800401F8,
     {L"CO_E_DLLNOTFOUND", L"the registered DLL cannot be found",
      L"install the DLL at the registered path"}},
    {0x80040111,
     {L"CLASS_E_CLASSNOTAVAILABLE", L"the DLL does not serve that CLSID",
      L"check the CLSID the DLL's class factory answers for"}},
    {0x80070005,
     {L"E_ACCESSDENIED",
      L"the platform refused the request: privacy settings deny the camera, or the frame "
      L"server cannot read the source",
      L"allow camera access in Settings > Privacy & security > Camera, and let the LOCAL "
      L"SERVICE account read the source's DLL"}},
    {0x800706BE,
     {L"RPC_S_CALL_FAILED",
      L"the remote call failed; the media source failed or crashed inside the frame server",
      L"test the media source itself"}},
    {0x80070057,
     {L"E_INVALIDARG", L"the platform rejected an argument, the friendly name or the CLSID",
      L"pass a non-empty friendly name and a braced CLSID"}},
    {0x80010106,
     {L"RPC_E_CHANGED_MODE", L"COM was already set up differently on the thread",
      L"join the multithreaded apartment before any other COM use"}},
    {0x800711C7,
     {L"ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION",
      L"application control refused to load an unsigned or untrusted file",
      L"sign the media source's DLL with a trusted certificate, or allow it in the application "
      L"control policy"}},
    {0xC00D3E85,
     {L"MF_E_SHUTDOWN", L"the object was already shut down", L"create the camera again"}},
    {0xC00D3EA2,
     {L"MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED",
      L"the camera was stopped, removed or shut down under a client", L"create the camera again"}},
};

}  // namespace

// The strings are literals, so the pointers returned stay valid for the life of the program.
StatusMeaning MeaningOf(HRESULT status) {
  for (const Row& row : kRows) {
    // HRESULT is signed: E_ACCESSDENIED arrives as -2147024891 and matches 0x80070005 only after
    // the cast.
    if (row.status == static_cast<unsigned long>(status)) return row.meaning;
  }
  // The null name marks an unknown status, but the fix is still set, so callers can pass it on
  // without a test.
  return {nullptr, nullptr, L"look the status up in the platform's error definitions"};
}

std::wstring Hex(unsigned long value) {
  wchar_t text[16];
  // Pads to eight digits, so 5 becomes 0x00000005.
  swprintf(text, 16, L"0x%08lX", value);
  return text;
}

std::wstring DescribeStatus(HRESULT status) {
  std::wstring text = Hex(static_cast<unsigned long>(status));
  const StatusMeaning meaning = MeaningOf(status);
  // Appending a null pointer to a string is undefined, so an unknown status must stop at the hex
  // form.
  if (meaning.name) {
    text += L" (";
    text += meaning.name;
    text += L": ";
    text += meaning.meaning;
    text += L")";
  }
  return text;
}
