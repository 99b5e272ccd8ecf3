/*
 * Checks in the registry that every feed slot's CLSID names an in-process server and that all of
 * them name the same DLL. One pass over the slots collects the unregistered ones and those that
 * differ from the first path found; the verdict is chosen afterwards, the gravest finding first.
 */
#include <string>

#include "doctor/FeedTrial.h"
#include "doctor/SourceChecks.h"
#include "feed/FeedSlots.h"

namespace {

const char kRegistration[] = "feed-registration";

}  // namespace

CheckResult CheckFeedRegistration(std::wstring* clsid) {
  clsid->clear();
  std::wstring path;
  std::wstring missing;
  std::wstring elsewhere;
  DWORD registered = 0;
  for (DWORD slot = 0; slot < feed::kSlotCount; ++slot) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") +
                             feed::kSlotClsidStrings[slot] + L"\\InprocServer32";
    HKEY opened = nullptr;
    std::wstring value;
    DWORD type = 0;
    bool found = false;
    // The frame server is a 64-bit process: the 64-bit view is the one it reads.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &opened) == ERROR_SUCCESS) {
      found = ReadRegistryString(opened, nullptr, &value, &type) && !value.empty();
      RegCloseKey(opened);
    }
    const std::wstring number = std::to_wstring(slot + 1);
    if (!found) {
      missing += (missing.empty() ? L"" : L", ") + number;
      continue;
    }
    // The first registered slot sets the path the others are compared with, and the CLSID handed
    // back. The caller gets that CLSID even when the check goes on to fail; it stays empty only if
    // no slot is registered.
    if (registered++ == 0) {
      path = value;
      *clsid = feed::kSlotClsidStrings[slot];
    } else if (_wcsicmp(value.c_str(), path.c_str()) != 0) {
      elsewhere += (elsewhere.empty() ? L"" : L", ") + number;
    }
  }
  const wchar_t fix[] =
      L"install Quillmere (its MSI registers the feed source), or run regsvr32 "
      L"QuillmereFeedSource.dll as an administrator";
  if (registered == 0) {
    return Fail(kRegistration, L"none of the feed's eight slots is registered in HKLM", fix);
  }
  if (!missing.empty()) {
    return Fail(kRegistration, L"slots " + missing + L" of 8 are not registered", fix);
  }
  // Reached only with no slot missing, so path is slot 1's.
  if (!elsewhere.empty()) {
    return Fail(kRegistration,
                L"slots " + elsewhere + L" are registered at another DLL than slot 1's, " + path,
                L"uninstall every copy of Quillmere, then install one");
  }
  return Ok(kRegistration, L"all eight slots at " + path);
}
