/*
 * Runs the checks on one media source in a fixed order, each leaving state that later ones need.
 * SourceId validates the CLSID, Registration finds the registered path under it, SourcePath turns
 * that into the path the service would load, and SourceFile reads that file into memory. A check
 * here whose groundwork is missing returns a skipped result, so one cause is not reported as
 * several failures.
 */
#include <wctype.h>

#include "doctor/SourceChecks.h"

namespace {

// This also keeps the file size within a DWORD, which is what ReadFile takes for its length.
constexpr DWORD kMaxSourceSize = 256u << 20;

// A key that exists but cannot be opened for reading counts as absent. view is a WOW64 view flag,
// or 0 for the default.
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

const wchar_t kRegisterFix[] =
    L"register the media source machine-wide, under HKLM\\SOFTWARE\\Classes (regsvr32 as an "
    L"administrator, or the installer)";

}  // namespace

bool ReadRegistryString(HKEY key, const wchar_t* name, std::wstring* value, DWORD* type) {
  DWORD size = 0;
  // The first call has no buffer and only fetches the type and size, so other types are turned
  // away before any data is read. On every failure *value keeps its old content.
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (*type != REG_SZ && *type != REG_EXPAND_SZ) return false;
  // The extra unit gives an empty value a buffer to point to and makes room for an odd byte count:
  // 7 bytes give 3 + 1 units, which is 8 bytes. A value that grows between the two calls no longer
  // fits, and the second call fails.
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(&buffer[0]), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The stored value need not end in a NUL.
  buffer.resize(size / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  *value = buffer;
  return true;
}

bool IsBracedClsid(const std::wstring& text) {
  static const wchar_t kShape[] = L"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != wcslen(kShape)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each x stands for one hex digit, and the other characters must match exactly. The 0x7F limit
    // keeps out any wider character that iswxdigit might accept.
    if (kShape[i] == L'x' ? !iswxdigit(text[i]) || text[i] > 0x7F : text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

std::wstring SourceChecks::InprocServerKey() const {
  return L"SOFTWARE\\Classes\\CLSID\\" + clsid_ + L"\\InprocServer32";
}

CheckResult SourceChecks::SourceId() {
  idValid_ = IsBracedClsid(clsid_);
  if (!idValid_) {
    return Fail("source-id", L"\"" + clsid_ + L"\" is not a braced CLSID",
                L"pass the media source's CLSID as {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
  }
  return Ok("source-id", clsid_);
}

CheckResult SourceChecks::Registration() {
  const char* const id = "registration";
  if (!idValid_) return Skipped(id, L"no valid CLSID");
  const std::wstring path = InprocServerKey();
  const std::wstring shown = L"HKLM\\" + path;
  HKEY key = nullptr;
  // The frame server is a 64-bit process: the 64-bit view is the one it reads.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    // The registration has already failed here. These lookups only choose the more helpful
    // message, and the per-user one wins when both would apply.
    if (KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + clsid_ + L"\\InprocServer32",
                  0)) {
      return Fail(id,
                  L"registered only for the current user (HKCU\\Software\\Classes), which the "
                  L"frame server does not see",
                  kRegisterFix);
    }
    if (KeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY)) {
      return Fail(id, L"registered only in the 32-bit view of HKLM", kRegisterFix);
    }
    return Fail(id, L"no " + shown, kRegisterFix);
  }
  DWORD type = 0;
  const bool haveValue = ReadRegistryString(key, nullptr, &registeredPath_, &type);
  RegCloseKey(key);
  if (!haveValue || registeredPath_.empty()) {
    return Fail(id, shown + L" holds no path to the DLL", kRegisterFix);
  }
  // Set only once a path that is not empty has been read, so the checks that depend on it have
  // text to work on.
  registered_ = true;
  // Only a REG_EXPAND_SZ value has its %NAME% parts expanded; in a REG_SZ value a percent sign is
  // an ordinary character.
  expand_ = type == REG_EXPAND_SZ;
  return Ok(id, shown + L" = " + registeredPath_);
}

CheckResult SourceChecks::ThreadingModel() {
  const char* const id = "threading-model";
  if (!registered_) return Skipped(id, L"no registration");
  HKEY key = nullptr;
  std::wstring model;
  DWORD type = 0;
  bool found = false;
  // Opened again in the same 64-bit view, since Registration closed its handle. A key that can no
  // longer be opened is reported as a missing value.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, InprocServerKey().c_str(), 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    found = ReadRegistryString(key, L"ThreadingModel", &model, &type);
    RegCloseKey(key);
  }
  const wchar_t kFix[] = L"set the InprocServer32 value ThreadingModel to Both";
  if (!found) return Fail(id, L"no ThreadingModel value", kFix);
  if (_wcsicmp(model.c_str(), L"Both") != 0) {
    return Fail(id, L"ThreadingModel is \"" + model + L"\"", kFix);
  }
  return Ok(id, L"ThreadingModel is Both");
}

CheckResult SourceChecks::SourceFile() {
  const char* const id = "source-file";
  if (!pathKnown_) return Skipped(id, L"no path the service would load");
  const wchar_t kFix[] = L"install the DLL at the registered path, or register its real path";
  const DWORD attributes = GetFileAttributesW(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Fail(id, L"no file at " + path_ + L" (error " + std::to_wstring(GetLastError()) + L")",
                kFix);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(id, path_ + L" is a folder", kFix);

  // Without FILE_SHARE_WRITE the open fails while another process has the file open for writing,
  // and no one can start writing to it during the read.
  const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(id, path_ + L" cannot be read (error " + std::to_wstring(GetLastError()) + L")",
                L"make the file readable");
  }
  LARGE_INTEGER size = {};
  bool read = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxSourceSize;
  if (read) {
    bytes_.resize(static_cast<size_t>(size.QuadPart));
    DWORD count = 0;
    // An empty file counts as read, without a ReadFile call on an empty buffer. A read that
    // returns fewer bytes than the size promised counts as a failure.
    read = bytes_.empty() ||
           (ReadFile(file, bytes_.data(), static_cast<DWORD>(bytes_.size()), &count, nullptr) &&
            count == bytes_.size());
  }
  // Taken before CloseHandle, which may change the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) {
    bytes_.clear();
    return Fail(id,
                path_ + L" cannot be read whole (error " + std::to_wstring(error) +
                    L"; at most 256 MiB is read)",
                L"make the file readable");
  }
  fileRead_ = true;
  return Ok(id, path_ + L" (" + std::to_wstring(bytes_.size()) + L" bytes)");
}

std::vector<CheckResult> SourceChecks::RunAll() {
  std::vector<CheckResult> results;
  results.push_back(SourceId());
  results.push_back(Registration());
  results.push_back(ThreadingModel());
  results.push_back(SourcePath());
  results.push_back(SourceFile());
  results.push_back(SourceArchitecture());
  results.push_back(SourceExports());
  results.push_back(SourceDependencies());
  results.push_back(SourceAccess());
  results.push_back(SourceDownloadMark());
  results.push_back(SourceSignature());
  return results;
}
