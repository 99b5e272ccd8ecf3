/*
 * Examines the registered DLL as a file and judges its machine type, exports, imports, access
 * rights, download mark and signature. The checks share the members of SourceChecks, and their
 * order counts: fileRead_, bytes_ and path_ must be set beforehand, and SourceArchitecture sets
 * headersRead_, without which the export and import checks are skipped. The header, export and
 * import checks parse bytes_, while the access, mark and signature checks go back to path_ on
 * disk. SourceSignature keeps its finding in signature_, which Signature() hands out afterwards.
 * The helpers ask Windows for what the file is measured against, such as the native machine, the
 * known DLLs and the catalogs.
 */
#include <aclapi.h>
#include <mscat.h>
#include <softpub.h>
#include <wintrust.h>

#include <algorithm>

#include "doctor/AccessJudgement.h"
#include "doctor/FrameServerAccount.h"
#include "doctor/SignatureJudgement.h"
#include "doctor/SignerName.h"
#include "doctor/SourceChecks.h"
#include "doctor/StatusMeaning.h"
#include "doctor/ZoneIdentifier.h"

namespace {

const wchar_t kRebuildFix[] = L"reinstall the media source, or rebuild its DLL";

std::wstring MachineName(uint16_t machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64:
      return L"x64";
    case IMAGE_FILE_MACHINE_I386:
      return L"x86";
    case 0xAA64:
      return L"ARM64";
    case IMAGE_FILE_MACHINE_ARMNT:
      return L"ARM";
    default:
      break;
  }
  // The longest text, such as "machine 0x0200", is 14 characters and a null, so 16 units hold it.
  wchar_t text[16];
  swprintf(text, 16, L"machine 0x%04X", machine);
  return text;
}

// The machine the system runs natively: a service such as the frame server
// is built for it, and can load only DLLs for it.
uint16_t NativeMachine() {
  using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // Looked up at run time because older Windows lacks this function, and a direct import would
  // keep the program from starting there.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto isWow64Process2 =
      kernel ? reinterpret_cast<IsWow64Process2Function>(
                   reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))
             : nullptr;
  USHORT process = 0;
  USHORT native = 0;
  // native is the system's own machine even when this process runs under emulation; process is
  // filled only because the call wants it.
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) return native;
  // The fallback where the function is missing or fails. An architecture other than x86 and ARM64
  // is taken for x64.
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
      return IMAGE_FILE_MACHINE_I386;
    case PROCESSOR_ARCHITECTURE_ARM64:
      return 0xAA64;
    default:
      break;
  }
  return IMAGE_FILE_MACHINE_AMD64;
}

// One char becomes one wchar_t with no code page involved, so the result is exact for ASCII text.
std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

bool StartsWithInsensitive(const std::string& text, const char* prefix) {
  return _strnicmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Collects the data of the key's values, not their names, because the data is the DLL's file name
// that an import can be compared with. If the key cannot be opened the list is empty, and the
// dependency check then rests on the two folders alone.
std::vector<std::wstring> KnownDlls() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256] = {};
    DWORD nameLength = 256;
    // One unit of the zeroed buffer is held back: 510 of its 512 bytes are offered, so data stored
    // without a terminator still ends in a null.
    DWORD dataSize = sizeof data - sizeof *data;
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // An entry that is no plain string, or does not fit, is passed over and the enumeration goes
    // on.
    if (status == ERROR_SUCCESS && type == REG_SZ) names.emplace_back(data);
  }
  RegCloseKey(key);
  return names;
}

// A folder with the wanted name does not count, and a path whose attributes cannot be read counts
// as absent.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The separator is kept, so a file name can be appended directly: C:\cam\a.dll gives C:\cam\. A
// path without a separator gives an empty string, which the dependency check takes as no folder to
// search.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The prefix has to end at a folder boundary: C:\Users matches C:\Users\a.dll but not
// C:\Users2\a.dll. The comparison is of text only, ignoring case; links and short names are not
// resolved. An empty folder matches nothing.
bool StartsWithPath(const std::wstring& path, const std::wstring& folder) {
  return !folder.empty() && path.size() > folder.size() &&
         _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0 &&
         (path[folder.size()] == L'\\' || folder.back() == L'\\');
}

// The folder that holds the users' profiles, usually C:\Users.
std::wstring ProfilesFolder() {
  wchar_t raw[MAX_PATH] = {};
  DWORD size = sizeof raw - sizeof *raw;
  // The value is taken as stored and expanded below, so %SystemDrive%\Users becomes C:\Users.
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                   L"ProfilesDirectory", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   nullptr, raw, &size) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t expanded[MAX_PATH];
  const DWORD length = ExpandEnvironmentStringsW(raw, expanded, MAX_PATH);
  // The length counts the null, and exceeds MAX_PATH when the buffer was too small; the buffer is
  // then not usable, and the answer is empty.
  return length > 0 && length <= MAX_PATH ? std::wstring(expanded) : std::wstring();
}

}  // namespace

CheckResult SourceChecks::SourceArchitecture() {
  const char* const id = "source-architecture";
  if (!fileRead_) return Skipped(id, L"no source file");
  PeImage image(bytes_.data(), bytes_.size());
  if (!image.ReadHeaders()) {
    return Fail(id, L"not a valid PE file: " + Widen(image.Error()), kRebuildFix);
  }
  // Set as soon as the headers parse and before the machine is judged, so a DLL for the wrong
  // machine still gets its exports and imports checked.
  headersRead_ = true;
  const uint16_t native = NativeMachine();
  const wchar_t kFix[] = L"install the media source's build for this system's machine type";
  // Ruled out first because the messages after it call the file PE32+.
  if (!image.IsPe32Plus()) {
    return Fail(id, L"a 32-bit (PE32) " + MachineName(image.Machine()) + L" file", kFix);
  }
  if (image.Machine() != native) {
    return Fail(id,
                L"a PE32+ file for " + MachineName(image.Machine()) + L"; this system is " +
                    MachineName(native),
                kFix);
  }
  if (!(image.Characteristics() & IMAGE_FILE_DLL)) {
    return Fail(id, L"a PE32+ " + MachineName(native) + L" file, but not a DLL", kFix);
  }
  return Ok(id, L"a PE32+ " + MachineName(native) + L" DLL");
}

CheckResult SourceChecks::SourceExports() {
  const char* const id = "source-exports";
  if (!headersRead_) return Skipped(id, L"no readable PE headers");
  PeImage image(bytes_.data(), bytes_.size());
  std::vector<std::string> names;
  // This PeImage is new, so its headers have to be read again before its tables; headersRead_ only
  // records that they parsed once.
  if (!image.ReadHeaders() || !image.ReadExportNames(&names)) {
    return Fail(id, L"the export table is malformed: " + Widen(image.Error()), kRebuildFix);
  }
  // The match is exact, case included, as it is when GetProcAddress looks up a name.
  const auto has = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (!has("DllGetClassObject")) {
    return Fail(id, L"the DLL does not export DllGetClassObject, so COM cannot create the source",
                L"export DllGetClassObject and DllCanUnloadNow from the DLL (a .def file does "
                L"it)");
  }
  // Only a warning, because COM can create the source without this export; it just has no way to
  // ask whether the DLL may be unloaded.
  if (!has("DllCanUnloadNow")) {
    return Warn(id, L"exports DllGetClassObject but not DllCanUnloadNow",
                L"export DllCanUnloadNow, so that COM can unload the DLL when it is unused");
  }
  return Ok(id, L"exports DllGetClassObject and DllCanUnloadNow");
}

// Judges the DLL's own import list only: what the imported DLLs import in turn is not followed. An
// import passes as soon as one place accounts for it, and the rest are gathered so that one
// message names them all.
CheckResult SourceChecks::SourceDependencies() {
  const char* const id = "source-dependencies";
  if (!headersRead_) return Skipped(id, L"no readable PE headers");
  PeImage image(bytes_.data(), bytes_.size());
  std::vector<std::string> imported;
  if (!image.ReadHeaders() || !image.ReadImportedDlls(&imported)) {
    return Fail(id, L"the import table is malformed: " + Widen(image.Error()), kRebuildFix);
  }
  wchar_t system[MAX_PATH];
  const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
  // If the system folder cannot be had, or does not fit, the string stays empty and the lookup
  // there is left out, so that a name is not tried against a wrong folder.
  const std::wstring systemFolder =
      systemLength > 0 && systemLength < MAX_PATH ? std::wstring(system) + L"\\" : L"";
  const std::wstring sourceFolder = FolderOf(path_);
  const std::vector<std::wstring> known = KnownDlls();
  std::wstring missing;
  for (const std::string& name : imported) {
    if (StartsWithInsensitive(name, "api-ms-") || StartsWithInsensitive(name, "ext-ms-")) {
      continue;  // an API set: the loader resolves it to a system DLL
    }
    const std::wstring wide = Widen(name);
    // Import tables spell names in varying case, so KERNEL32.dll has to match kernel32.dll.
    const bool isKnown = std::any_of(known.begin(), known.end(), [&](const std::wstring& dll) {
      return _wcsicmp(dll.c_str(), wide.c_str()) == 0;
    });
    if (isKnown || (!systemFolder.empty() && IsFile(systemFolder + wide)) ||
        (!sourceFolder.empty() && IsFile(sourceFolder + wide))) {
      continue;
    }
    if (!missing.empty()) missing += L", ";
    missing += wide;
  }
  if (!missing.empty()) {
    return Fail(id,
                L"imports " + missing +
                    L", found neither in System32 nor beside the source, nor known to the system",
                L"link the C runtime statically (/MT), or install the redistributable that "
                L"provides it, or ship it beside the source");
  }
  // The count is of the whole import list, the API sets skipped above included.
  return Ok(id, std::to_wstring(imported.size()) +
                    L" imported DLLs, each an API set, a known DLL, in System32 or beside the "
                    L"source");
}

CheckResult SourceChecks::SourceAccess() {
  const char* const id = "source-access";
  if (!fileRead_) return Skipped(id, L"no source file");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path_.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    // Skipped rather than failed: the error concerns what the doctor may read, and says nothing
    // about the service's rights.
    return Skipped(id,
                   L"the file's security cannot be read (error " + std::to_wstring(error) + L")");
  }
  // Read and execute: FILE_GENERIC_READ already holds the rest of
  // FILE_GENERIC_EXECUTE. The folders above need no rights: the account
  // bypasses traverse checks. The service's process holds its account's
  // SIDs and its service SID; a write-restricted token reads as the others.
  const std::wstring account = FrameServerAccountName(frameServer_);
  const std::wstring who = L"the FrameServer service (" + account + L", NT SERVICE\\FrameServer)";
  const bool granted = GrantsAll(descriptor, ServiceProcessSids(account, L"FrameServer"),
                                 FILE_GENERIC_READ | FILE_EXECUTE, FileMapping());
  // Windows allocated the descriptor and the caller has to free it, but only after GrantsAll has
  // read it.
  LocalFree(descriptor);
  if (!granted) {
    return Fail(id, who + L" may not read and execute " + path_,
                L"install the DLL where the service may read and execute it, such as under "
                L"C:\\Program Files, or let Users read and execute the file");
  }
  const std::wstring profiles = ProfilesFolder();
  // Reached only when access is granted, so a refusal outranks this warning. If the profiles
  // folder could not be read, profiles is empty, no path matches, and the check ends in Ok.
  if (StartsWithPath(path_, profiles)) {
    return Warn(id,
                who + L" may read it, but it lies under the user profiles folder " + profiles +
                    L", whose permissions change with the user's",
                L"install the DLL under C:\\Program Files");
  }
  return Ok(id, who + L" may read and execute the file");
}

CheckResult SourceChecks::SourceDownloadMark() {
  const char* const id = "source-download-mark";
  if (!fileRead_) return Skipped(id, L"no source file");
  // The mark is an alternate data stream of the file, opened by adding its name to the path.
  const std::wstring stream = path_ + L":Zone.Identifier";
  const HANDLE file = CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // These errors mean there is no mark: the stream is absent, or the file system does not take
    // stream names at all. Another error, such as access denied, leaves the question open and
    // gives a warning.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
      return Ok(id, L"no Zone.Identifier stream");
    }
    return Warn(
        id, L"the Zone.Identifier stream cannot be read (error " + std::to_wstring(error) + L")",
        L"check the file's properties for an Unblock box");
  }
  std::string content(65536, '\0');
  DWORD count = 0;
  const BOOL read =
      ReadFile(file, &content[0], static_cast<DWORD>(content.size()), &count, nullptr);
  CloseHandle(file);
  // Cut to what was read, so the zeros that filled the string are not parsed as text. At most
  // 65536 bytes are looked at, and a failed read is handed on as empty content.
  content.resize(read ? count : 0);
  const int zone = ZoneOfIdentifier(content);
  const std::wstring fix = L"run Unblock-File -LiteralPath '" + path_ + L"' in PowerShell";
  // Neither COM nor the loader refuses a file for its mark; it only says
  // where the file came from, and what else on the system may act on it.
  if (zone == 3 || zone == 4) {
    return Warn(id,
                L"a Zone.Identifier stream marks it as downloaded (ZoneId=" +
                    std::to_wstring(zone) + (zone == 3 ? L", the Internet)" : L", restricted)"),
                L"unblock the file if you trust it: " + fix);
  }
  // A negative zone stands for a stream in which no zone was found, and has to be caught before
  // the Ok below, which would print it as a ZoneId.
  if (zone < 0) {
    return Warn(id, L"a Zone.Identifier stream names no zone", fix);
  }
  return Ok(id, L"a Zone.Identifier stream with ZoneId=" + std::to_wstring(zone) +
                    L", which does not block it");
}

namespace {

// WinVerifyTrust's status for a file or a catalog member, read only, from
// what the system holds: no revocation check, no certificate fetched from
// the network, no dialog. No window either: with WTD_UI_NONE nothing is
// shown, and INVALID_HANDLE_VALUE would make Wine's trust code open the
// desktop, starting a desktop process.
LONG VerifyTrust(WINTRUST_DATA* data) {
  // The caller passes a zeroed structure with only dwUnionChoice and the matching file or catalog
  // pointer set; the rest is filled in here, so both kinds are verified under the same settings.
  data->cbStruct = sizeof *data;
  data->dwUIChoice = WTD_UI_NONE;
  data->fdwRevocationChecks = WTD_REVOKE_NONE;
  data->dwStateAction = WTD_STATEACTION_VERIFY;
  data->dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(nullptr, &action, data);
  // Verifying leaves state behind in data that only a second call with the close action frees. The
  // verdict is saved before that, and the closing call's result is dropped.
  data->dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, data);
  return status;
}

// The file's hash as the system's catalogs name it, by the admin context's
// algorithm: SHA-256 through the functions of Windows 8 and later where
// wintrust has them (Wine 8's lacks the hash one), SHA-1 otherwise.
bool CatalogStatus(const std::wstring& path, LONG* status) {
  using AcquireContext2 =
      BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD);
  using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
  const HMODULE wintrust = GetModuleHandleW(L"wintrust.dll");
  const auto acquire2 = wintrust ? reinterpret_cast<AcquireContext2>(reinterpret_cast<void*>(
                                       GetProcAddress(wintrust, "CryptCATAdminAcquireContext2")))
                                 : nullptr;
  const auto hash2 = wintrust ? reinterpret_cast<CalcHash2>(reinterpret_cast<void*>(GetProcAddress(
                                    wintrust, "CryptCATAdminCalcHashFromFileHandle2")))
                              : nullptr;
  // A file that cannot be opened gives false, the same answer as a file in no catalog, and leaves
  // status untouched.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  // SHA-256 is tried first, and SHA-1 only if that finds no catalog. The loop ends at the first
  // catalog that names the hash, trusted or not, so true means "named by a catalog" and the trust
  // is in status.
  for (const bool sha256 : {true, false}) {
    // Both functions are needed, since the hash must be made with the algorithm the context was
    // acquired for.
    if (sha256 && (!acquire2 || !hash2)) continue;
    HCATADMIN admin = nullptr;
    const BOOL acquired = sha256 ? acquire2(&admin, nullptr, L"SHA256", nullptr, 0)
                                 : CryptCATAdminAcquireContext(&admin, nullptr, 0);
    if (!acquired) continue;
    BYTE hash[64];
    DWORD size = sizeof hash;
    // The first round's hashing may have left the file pointer at the end, and the second has to
    // read from the start.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    const BOOL hashed = sha256 ? hash2(admin, file, &size, hash, 0)
                               : CryptCATAdminCalcHashFromFileHandle(file, &size, hash, 0);
    HCATINFO catalog =
        hashed ? CryptCATAdminEnumCatalogFromHash(admin, hash, size, 0, nullptr) : nullptr;
    CATALOG_INFO info = {};
    info.cbStruct = sizeof info;
    if (catalog && CryptCATCatalogInfoFromContext(catalog, &info, 0)) {
      // The member tag is the hash in upper-case hex: bytes 0x0A 0xFF give 0AFF. Each swprintf
      // writes two digits and a null, and the next one overwrites that null. A 32-byte SHA-256
      // hash fills 64 units; the 129 here would hold a full 64-byte buffer.
      wchar_t tag[2 * sizeof hash + 1] = {};
      for (size_t i = 0; i < size; ++i) swprintf(tag + 2 * i, 3, L"%02X", hash[i]);
      // member points at info, tag, hash and the open file, so the verification has to happen
      // inside this block, before the contexts and the file are released.
      WINTRUST_CATALOG_INFO member = {};
      member.cbStruct = sizeof member;
      member.pcwszCatalogFilePath = info.wszCatalogFile;
      member.pcwszMemberTag = tag;
      member.pcwszMemberFilePath = path.c_str();
      member.hMemberFile = file;
      member.pbCalculatedFileHash = hash;
      member.cbCalculatedFileHash = size;
      member.hCatAdmin = admin;
      WINTRUST_DATA data = {};
      data.dwUnionChoice = WTD_CHOICE_CATALOG;
      data.pCatalog = &member;
      *status = VerifyTrust(&data);
      found = true;
    }
    // The catalog context was obtained from admin, so it is given back first.
    if (catalog) CryptCATAdminReleaseCatalogContext(admin, catalog, 0);
    CryptCATAdminReleaseContext(admin, 0);
    if (found) break;
  }
  CloseHandle(file);
  return found;
}

}  // namespace

CheckResult SourceChecks::SourceSignature() {
  const char* const id = "source-signature";
  if (!fileRead_) return Skipped(id, L"no source file");
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path_.c_str();
  WINTRUST_DATA data = {};
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  const LONG embedded = VerifyTrust(&data);
  LONG catalog = ERROR_SUCCESS;
  // Catalogs are searched only when the embedded signature did not verify, so false can also mean
  // that nobody looked. catalog keeps its ERROR_SUCCESS in that case and means nothing unless
  // inCatalog is true.
  const bool inCatalog = embedded != ERROR_SUCCESS && CatalogStatus(path_, &catalog);
  const wchar_t kFix[] =
      L"sign the DLL with a code-signing certificate Windows trusts: where Smart App Control or "
      L"another application-control policy is on, it refuses unsigned or untrusted DLLs "
      L"(0x800711C7, ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION); smart-app-control says whether "
      L"it is on here";
  // A catalog's signer is the catalog's, not the file's: only an embedded
  // signature names who signed the DLL. Its chain is judged again, by the
  // chain's own status too: Wine 8's WinVerifyTrust passes a signature
  // whose CA is in no store (measured); on Windows the two agree.
  const Signer signer = inCatalog ? Signer{} : EmbeddedSigner(path_);
  // The chain's verdict can only turn a success into an error; it does not replace an error
  // WinVerifyTrust gave. With embedded 0 and a chain of CERT_E_CHAINING the verdict is
  // CERT_E_CHAINING; with a catalog the empty Signer leaves embedded as it was.
  const LONG verdict =
      embedded == ERROR_SUCCESS && signer.chain != ERROR_SUCCESS ? signer.chain : embedded;
  signature_ = JudgeSignature(verdict, inCatalog, catalog);
  // Tells a real finding of Unsigned from the value signature_ starts with.
  signatureJudged_ = true;
  const std::wstring signedBy =
      signer.name.empty() ? L"signed" : L"signed by \"" + signer.name + L"\"";
  switch (signature_) {
    case SignatureFinding::Embedded:
      return Ok(id, signedBy + L", and Windows trusts its certificate chain");
    case SignatureFinding::Catalog:
      return Ok(id, L"signed by a catalog the system holds, and the catalog is trusted");
    case SignatureFinding::Unsigned:
      return Warn(id,
                  L"not signed, neither in the file nor by a catalog the system holds (" +
                      Hex(static_cast<unsigned long>(embedded)) +
                      L"): where application control is on, the machine's policy may keep the "
                      L"frame server from loading it",
                  kFix);
    case SignatureFinding::Untrusted:
      break;
  }
  // The status shown is the one that decided: the catalog's where a catalog names the file,
  // otherwise verdict, which can be the chain's error although WinVerifyTrust returned 0.
  return Warn(id,
              (inCatalog ? std::wstring(L"signed by a catalog") : signedBy) +
                  L", but Windows does not trust the signature's chain here (" +
                  Hex(static_cast<unsigned long>(inCatalog ? catalog : verdict)) +
                  L"): where application control is on, the machine's policy may keep the frame "
                  L"server from loading it",
              kFix);
}

// The pointer leads into this object, so it must not outlive it. It is null until SourceSignature
// has judged a file, and JudgeSmartAppControl takes that null as "could not be judged".
const SignatureFinding* SourceChecks::Signature() const {
  return signatureJudged_ ? &signature_ : nullptr;
}
