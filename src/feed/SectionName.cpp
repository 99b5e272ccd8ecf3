#include "feed/SectionName.h"

#include <ntsecapi.h>
#include <wchar.h>

namespace feed {

const wchar_t* SectionNamespace(DWORD sessionId) {
  return sessionId == 0 ? L"Global\\" : L"Local\\";
}

void SectionNameOf(const wchar_t* nameSpace, DWORD slot, const BYTE (&bits)[16],
                   wchar_t (&name)[kSectionNameLength]) {
  int at = swprintf(name, kSectionNameLength, L"%lsQuillmereFeed-%lu-", nameSpace, slot + 1);
  for (const BYTE byte : bits) {
    if (at < 0) break;
    at += swprintf(name + at, kSectionNameLength - static_cast<size_t>(at), L"%02x", byte);
  }
}

HRESULT NewSectionName(DWORD slot, wchar_t (&name)[kSectionNameLength]) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  BYTE bits[16];
  if (!RtlGenRandom(bits, sizeof bits)) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  SectionNameOf(SectionNamespace(session), slot, bits, name);
  return S_OK;
}

}  // namespace feed
