/*
 * Reads how the FrameServer service is configured and builds the set of SIDs a process of a
 * service would hold. The configuration comes from the service manager, with the service's
 * registry key as a second source for the account and the SID type. An account name is then turned
 * into its own SID and group SIDs, and the service's SID, computed from its name, is appended.
 * Nothing is kept between calls, and failures come back as flags, error codes or empty SIDs.
 */
#include "doctor/FrameServerAccount.h"

#include <wincrypt.h>

#include <memory>

#include "doctor/AccessJudgement.h"

namespace {

// Compares whole names without regard to case, so "localsystem" matches but a name with a
// different prefix does not; each spelling must be listed.
bool IsOneOf(const std::wstring& account, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names) {
    if (_wcsicmp(account.c_str(), name) == 0) return true;
  }
  return false;
}

// The groups every service process holds, beside its account's SID.
SidSet ServiceGroups(std::vector<BYTE> account) {
  SidSet sids;
  for (const WELL_KNOWN_SID_TYPE type :
       {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinServiceSid, WinLocalSid}) {
    sids.push_back(WellKnownSid(type));
  }
  sids.push_back(std::move(account));
  return sids;
}

}  // namespace

bool SidTypeFromKey(DWORD queryError, LONG keyStatus) {
  // Only the manager that does not know the query: any other failure (no
  // access, no such service, ...) leaves the SID type unread.
  return queryError == ERROR_INVALID_LEVEL &&
         (keyStatus == ERROR_SUCCESS || keyStatus == ERROR_FILE_NOT_FOUND);
}

// The account and the SID type are read independently: when the first cannot be read, the second
// is still tried, so check `read` and `sidTypeRead` separately.
FrameServerConfig ReadFrameServerConfig() {
  FrameServerConfig config;
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service =
      manager ? OpenServiceW(manager, L"FrameServer", SERVICE_QUERY_CONFIG) : nullptr;
  if (!service) {
    // Taken before the manager is closed, since that call may overwrite the last error. It covers
    // both opens, because a null manager leaves the service null too.
    config.error = GetLastError();
    if (manager) CloseServiceHandle(manager);
    return config;
  }
  DWORD needed = 0;
  // Called with no buffer only to learn the size; if `needed` stays 0, the second call is skipped.
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::unique_ptr<BYTE[]> buffer(new BYTE[needed > 0 ? needed : 1]);
  auto* query = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
  if (needed > 0 && QueryServiceConfigW(service, query, needed, &needed)) {
    config.read = true;
    // The name points into `buffer`, so it is copied into the configuration before the buffer
    // goes.
    config.account = query->lpServiceStartName ? query->lpServiceStartName : L"";
    // The account as the service's key, the manager's store, holds it:
    // Wine's manager was seen to show other processes an account one change
    // old, as it does the start type; the key never. On Windows both agree.
    wchar_t stored[257] = {};
    // One character is held back, so the zeroed array stays terminated: 256 of 257 are offered. A
    // longer or non-string value fails, and the manager's answer stands.
    DWORD size = sizeof stored - sizeof *stored;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\FrameServer",
                     L"ObjectName", RRF_RT_REG_SZ, nullptr, stored, &size) == ERROR_SUCCESS) {
      config.account = stored;
    }
  } else {
    config.error = GetLastError();
  }
  SERVICE_SID_INFO sidInfo = {};
  if (QueryServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO,
                           reinterpret_cast<BYTE*>(&sidInfo), sizeof sidInfo, &needed)) {
    config.sidTypeRead = true;
    config.sidType = sidInfo.dwServiceSidType;
  } else {
    // This error stays set even when the key then supplies the type, so `sidTypeRead` is what
    // tells success.
    config.sidTypeError = GetLastError();
    // Wine 8's manager does not answer for it: the service's key, the
    // manager's store, holds it, and its absence means none.
    DWORD type = SERVICE_SID_TYPE_NONE;
    DWORD size = sizeof type;
    const LONG status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\FrameServer",
                     L"ServiceSidType", RRF_RT_REG_DWORD, nullptr, &type, &size);
    // `type` was preset to none, so a missing value yields that; a value that is not a DWORD fails
    // with another status and leaves the type unread.
    if (SidTypeFromKey(config.sidTypeError, status)) {
      config.sidTypeRead = true;
      config.sidType = type;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return config;
}

std::wstring FrameServerAccountName(const FrameServerConfig& config) {
  // An account that was read but is empty counts as none.
  return config.read && !config.account.empty() ? config.account : L"NT AUTHORITY\\LocalService";
}

std::vector<BYTE> ServiceSid(const std::wstring& serviceName) {
  std::wstring upper = serviceName;
  if (!upper.empty() &&
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, serviceName.c_str(),
                    static_cast<int>(serviceName.size()), &upper[0], static_cast<int>(upper.size()),
                    nullptr, nullptr, 0) != static_cast<int>(upper.size())) {
    return {};
  }
  HCRYPTPROV provider = 0;
  // Only a hash is needed, so no key container is opened.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return {};
  }
  HCRYPTHASH hash = 0;
  BYTE digest[20] = {};
  DWORD length = sizeof digest;
  // The UTF-16 bytes are hashed without the terminator: "FRAMESERVER" is 11 characters, 22 bytes.
  // The chain stops at the first failure, leaving `hash` 0 if it was never created.
  const bool hashed = CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
                      CryptHashData(hash, reinterpret_cast<const BYTE*>(upper.data()),
                                    static_cast<DWORD>(upper.size() * sizeof(wchar_t)), 0) &&
                      CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) &&
                      length == sizeof digest;
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  if (!hashed) return {};
  // The digest's five little-endian words are the sub-authorities after 80.
  DWORD words[5];
  memcpy(words, digest, sizeof words);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  // Six sub-authorities, 80 and the five words, make a SID of 8 + 6 * 4 = 32 bytes.
  if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, words[0], words[1], words[2],
                                words[3], words[4], 0, 0, &sid)) {
    return {};
  }
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
  FreeSid(sid);
  return copy;
}

SidSet AccountSids(const std::wstring& account) {
  if (IsOneOf(account, {L"LocalSystem", L".\\LocalSystem", L"NT AUTHORITY\\SYSTEM", L"SYSTEM"})) {
    // LocalSystem gets its own list, with Administrators and without Users, instead of
    // ServiceGroups.
    SidSet sids;
    for (const WELL_KNOWN_SID_TYPE type :
         {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinWorldSid, WinAuthenticatedUserSid,
          WinServiceSid, WinLocalSid}) {
      sids.push_back(WellKnownSid(type));
    }
    return sids;
  }
  if (IsOneOf(account, {L"NT AUTHORITY\\LocalService", L"NT AUTHORITY\\LOCAL SERVICE",
                        L"LocalService", L"LOCAL SERVICE"})) {
    return LocalServiceSids();
  }
  if (IsOneOf(account, {L"NT AUTHORITY\\NetworkService", L"NT AUTHORITY\\NETWORK SERVICE",
                        L"NetworkService", L"NETWORK SERVICE"})) {
    return ServiceGroups(WellKnownSid(WinNetworkServiceSid));
  }
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  wchar_t domain[256];
  DWORD domainLength = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &size, domain, &domainLength,
                          &use)) {
    // An unknown account still gets the common groups, with an empty entry last where its SID
    // would be.
    return ServiceGroups({});
  }
  // Trimmed from the maximum size to the SID's real length, so no padding is left in the entry.
  sid.resize(GetLengthSid(sid.data()));
  return ServiceGroups(std::move(sid));
}

SidSet ServiceProcessSids(const std::wstring& account, const std::wstring& serviceName) {
  SidSet sids = AccountSids(account);
  // Appended whatever the service's SID type, and as an empty entry when the SID could not be
  // computed.
  sids.push_back(ServiceSid(serviceName));
  return sids;
}

std::wstring SidTypeName(DWORD type) {
  switch (type) {
    case SERVICE_SID_TYPE_NONE:
      return L"none";
    case SERVICE_SID_TYPE_UNRESTRICTED:
      return L"unrestricted";
    case SERVICE_SID_TYPE_RESTRICTED:
      return L"restricted";
    default:
      break;
  }
  return std::to_wstring(type);
}
