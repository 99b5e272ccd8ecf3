/*
 * Builds the security attributes for the feed channel's objects and reads an object's owner. Each
 * For method formats an SDDL text around SIDs in text form, and FromText turns it into the
 * descriptor the attributes point to. The section and the event differ only in the pipe owner's
 * rights, so both go through ForSourceObject.
 */
#include "feed/ChannelSecurity.h"

#include <aclapi.h>
#include <sddl.h>
#include <wchar.h>

namespace feed {
namespace {

// FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_APPEND_DATA, which on
// a pipe is the right to create an instance.
constexpr wchar_t kPipeClientRights[] = L"0x12019b";
// SECTION_MAP_READ | SECTION_MAP_WRITE.
constexpr wchar_t kSectionMapRights[] = L"0x6";
// EVENT_MODIFY_STATE.
constexpr wchar_t kEventSetRights[] = L"0x2";
constexpr DWORD kTextLength = 512;
// The write-restricted SID is written out: Wine 8's SDDL parser does not
// know its alias, WR.

HRESULT LastError() {
  return HRESULT_FROM_WIN32(GetLastError());
}

// The calling process's user, as SDDL text; LocalFree it.
HRESULT CurrentUserText(wchar_t** text) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastError();
  // TOKEN_USER holds a pointer to its SID, which is written after it in the same buffer; hence the
  // extra room.
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  HRESULT hr = S_OK;
  // The error is read before CloseHandle, which could change it.
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) hr = LastError();
  CloseHandle(token);
  if (FAILED(hr)) return hr;
  const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer);
  return ConvertSidToStringSidW(user->User.Sid, text) ? S_OK : LastError();
}

}  // namespace

ChannelSecurity::~ChannelSecurity() {
  if (descriptor_) LocalFree(descriptor_);
}

HRESULT ChannelSecurity::FromText(const wchar_t* text) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor_,
                                                            nullptr)) {
    // Keeps the destructor from freeing anything after a failed conversion.
    descriptor_ = nullptr;
    return LastError();
  }
  attributes_.nLength = sizeof attributes_;
  // The attributes only point at the descriptor, so they must not be used once this object is
  // gone.
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
  return S_OK;
}

HRESULT ChannelSecurity::ForPipe() {
  wchar_t* user = nullptr;
  HRESULT hr = CurrentUserText(&user);
  if (FAILED(hr)) return hr;
  wchar_t text[kTextLength];
  // The P makes the list protected, so no inherited entry can widen it.
  swprintf(text, kTextLength,
           L"O:%lsD:P(A;;GA;;;%ls)(A;;%ls;;;LS)(A;;%ls;;;SY)(A;;%ls;;;S-1-5-33)S:(ML;;NWNR;;;ME)",
           user, user, kPipeClientRights, kPipeClientRights, kPipeClientRights);
  LocalFree(user);
  return FromText(text);
}

HRESULT ChannelSecurity::ForSection(PSID pipeOwner) {
  return ForSourceObject(pipeOwner, kSectionMapRights);
}

HRESULT ChannelSecurity::ForArrivalEvent(PSID pipeOwner) {
  return ForSourceObject(pipeOwner, kEventSetRights);
}

HRESULT ChannelSecurity::ForSourceObject(PSID pipeOwner, const wchar_t* ownerRights) {
  wchar_t* ownerText = nullptr;
  if (!ConvertSidToStringSidW(pipeOwner, &ownerText)) return LastError();
  wchar_t text[kTextLength];
  // No owner is named here, so the object gets the default owner from its creator's token.
  swprintf(text, kTextLength,
           L"D:P(A;;GA;;;SY)(A;;GA;;;LS)(A;;GA;;;S-1-5-33)(A;;%ls;;;%ls)S:(ML;;NWNR;;;ME)",
           ownerRights, ownerText);
  LocalFree(ownerText);
  return FromText(text);
}

HRESULT ReadOwner(HANDLE object, OwnerSid* owner) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The SID returned points into the descriptor, so it has to be copied out before the descriptor
  // is freed.
  const DWORD status = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &sid,
                                       nullptr, nullptr, nullptr, &descriptor);
  // GetSecurityInfo returns its error directly, not through GetLastError.
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  HRESULT hr = S_OK;
  if (!sid || !IsValidSid(sid)) {
    hr = HRESULT_FROM_WIN32(ERROR_INVALID_OWNER);
  } else if (!CopySid(sizeof owner->bytes, owner->bytes, sid)) {
    hr = LastError();
  }
  LocalFree(descriptor);
  return hr;
}

}  // namespace feed
