/*
 * Builds, recognises and claims the names under which frame sections are shared.
 * CreateNamedSection asks its namer for a name, which NewSectionName can supply from random bits,
 * and asks again when NameTaken recognises the failure. SectionNameOf and IsSourceSectionName hold
 * the same format from both ends, so a change to one must be made in the other.
 */
#include "feed/SectionName.h"

#include <ntsecapi.h>
#include <wchar.h>

#include <initializer_list>

namespace feed {
namespace {

// An object of another kind under the name gives ERROR_INVALID_HANDLE; a section whose security
// shuts the caller out gives ERROR_ACCESS_DENIED.
bool NameTaken(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) ||
         hr == HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) ||
         hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
}

}  // namespace

const wchar_t* SectionNamespace(DWORD sessionId) {
  return sessionId == 0 ? L"Global\\" : L"Local\\";
}

void SectionNameOf(const wchar_t* nameSpace, DWORD slot, const BYTE (&bits)[16],
                   wchar_t (&name)[kSectionNameLength]) {
  int at = swprintf(name, kSectionNameLength, L"%lsQuillmereFeed-%lu-", nameSpace, slot + 1);
  for (const BYTE byte : bits) {
    if (at < 0) break;
    // The leading zero matters: 0x0a gives "0a", so 16 bytes fill exactly 32 digits.
    at += swprintf(name + at, kSectionNameLength - static_cast<size_t>(at), L"%02x", byte);
  }
}

bool IsSourceSectionName(DWORD slot, const wchar_t* name) {
  constexpr size_t kDigits = 32;
  for (const wchar_t* nameSpace : {L"Global\\", L"Local\\"}) {
    wchar_t prefix[kSectionNameLength];
    const int length =
        swprintf(prefix, kSectionNameLength, L"%lsQuillmereFeed-%lu-", nameSpace, slot + 1);
    if (length <= 0 || wcsncmp(name, prefix, static_cast<size_t>(length)) != 0) continue;
    const wchar_t* digits = name + length;
    for (size_t i = 0; i < kDigits; ++i) {
      const wchar_t c = digits[i];
      // The terminating NUL fails this test too, so a short name is rejected before anything past
      // its end is read.
      if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return digits[kDigits] == L'\0';
  }
  return false;
}

bool ArrivalEventName(const wchar_t* section, wchar_t (&name)[kSectionNameLength]) {
  const int length = swprintf(name, kSectionNameLength, L"%ls-frame", section);
  return length > 0 && static_cast<DWORD>(length) < kSectionNameLength;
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

HRESULT CreateNamedSection(SECURITY_ATTRIBUTES* security, DWORD slot, ULONGLONG bytes,
                           SectionNamer namer, wchar_t (&name)[kSectionNameLength],
                           HANDLE* section) {
  // Starting as "taken" lets the first attempt in; success or any other failure ends the loop.
  HRESULT hr = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  for (int attempt = 0; attempt < kSectionNameAttempts && NameTaken(hr); ++attempt) {
    hr = namer(slot, name);
    if (FAILED(hr)) return hr;
    *section = CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE,
                                  static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name);
    if (!*section) {
      const DWORD error = GetLastError();
      // HRESULT_FROM_WIN32(ERROR_SUCCESS) is S_OK, which would report a missing section as made.
      hr = error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
      // The call opened the existing section instead of making one, so its handle must go before
      // the next try.
      CloseHandle(*section);
      *section = nullptr;
      hr = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    } else {
      hr = S_OK;
    }
  }
  return hr;
}

}  // namespace feed
