/*
 * Works out which file a service would load for the registered path, and whether it could reach
 * it. SourcePath expands the path by machine-wide values, sorts the result with FormOf and, for a
 * bare name, searches LoaderFolders. The outcome stays in path_ and pathKnown_ for the later
 * checks, even after some failures. Machine-wide variables are read from the registry, because
 * this process's own environment may hold the user's values instead.
 */
#include "doctor/ServicePath.h"

#include <windows.h>

#include "doctor/SourceChecks.h"

namespace {

const wchar_t kMachineEnvironment[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

bool IsSlash(wchar_t unit) {
  return unit == L'\\' || unit == L'/';
}

bool IsLetter(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

// With no buffer and no size this only tests that the value exists, and a value of any type
// counts.
bool HasValue(HKEY root, const wchar_t* key, const std::wstring& name) {
  return RegGetValueW(root, key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

// A registry string, unexpanded, or "".
std::wstring ReadValue(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   &value[0], &size) != ERROR_SUCCESS) {
    return {};
  }
  // The size counts the terminating NUL, so the text is cut at the first one.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// Uses this process's environment. The first call returns the length with its NUL, so a result of
// C:\Windows needs 11 and is cut to 10. If either call fails or the length changes in between, the
// text comes back unexpanded.
std::wstring Expand(const std::wstring& text) {
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::wstring expanded(needed, L'\0');
  if (ExpandEnvironmentStringsW(text.c_str(), &expanded[0], needed) != needed) return text;
  expanded.resize(needed - 1);
  return expanded;
}

}  // namespace

// Judges by the text alone and never touches the disk. The prefixed forms have to be sorted out
// first, since the plain test for two leading slashes would call \\?\C:\a.dll a network path.
PathForm FormOf(const std::wstring& raw) {
  std::wstring path = raw;
  // \\?\ and \\.\ paths: UNC\ after the prefix is a share, anything else a
  // device or drive path.
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && IsSlash(path[3])) {
    path = path.substr(4);
    if (path.size() >= 4 && _wcsnicmp(path.c_str(), L"UNC", 3) == 0 && IsSlash(path[3])) {
      return PathForm::Unc;
    }
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && IsSlash(path[2])) {
      return PathForm::Absolute;
    }
    // Volume{8-4-4-4-12}\: a local volume named by its GUID.
    if (path.size() >= 45 && _wcsnicmp(path.c_str(), L"Volume{", 7) == 0 && path[43] == L'}' &&
        IsSlash(path[44])) {
      // "Volume{" takes units 0 to 6 and the GUID 7 to 42, which puts the closing brace at 43 and
      // the slash at 44. Without that slash the path counts as Unc.
      return PathForm::Volume;
    }
    return PathForm::Unc;  // a device of some kind: not a local folder
  }
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) return PathForm::Unc;
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == L':') {
    // C:\b.dll is absolute, but C:b.dll and a plain C: depend on the drive's current folder.
    return path.size() >= 3 && IsSlash(path[2]) ? PathForm::Absolute : PathForm::Relative;
  }
  for (const wchar_t unit : path) {
    if (IsSlash(unit)) return PathForm::Relative;
  }
  // Empty text ends up here too.
  return PathForm::BareName;
}

wchar_t DriveOf(const std::wstring& path) {
  if (FormOf(path) != PathForm::Absolute) return 0;
  // An absolute path that begins with a slash can only be the prefixed kind, as in \\?\C:\, where
  // the letter is at index 4.
  const size_t letter = IsSlash(path[0]) ? 4 : 0;
  return static_cast<wchar_t>(towupper(path[letter]));
}

std::wstring FirstUserVariable(const std::wstring& text,
                               const std::function<bool(const std::wstring&)>& isMachineWide) {
  for (size_t start = text.find(L'%'); start != std::wstring::npos;) {
    const size_t end = text.find(L'%', start + 1);
    if (end == std::wstring::npos) break;
    std::wstring name = text.substr(start + 1, end - start - 1);
    if (!name.empty() && !isMachineWide(name)) return name;
    // The search resumes after the closing percent sign, so it is not taken for the start of
    // another name: %A%x%B% gives A and then B. An empty name, %%, is passed over, and a percent
    // sign without a partner ends the search.
    start = text.find(L'%', end + 1);
  }
  return {};
}

// These names are accepted without a look in the machine's Environment key, where values such as
// ProgramFiles are not kept. Case is ignored, as Windows does for variable names.
bool IsSystemFolderVariable(const std::wstring& name) {
  static const wchar_t* const kSystemFolders[] = {
      L"SystemRoot",         L"windir",       L"SystemDrive",        L"ProgramFiles",
      L"ProgramFiles(x86)",  L"ProgramW6432", L"CommonProgramFiles", L"CommonProgramFiles(x86)",
      L"CommonProgramW6432", L"ProgramData",  L"ALLUSERSPROFILE",    L"PUBLIC"};
  for (const wchar_t* folder : kSystemFolders) {
    if (_wcsicmp(folder, name.c_str()) == 0) return true;
  }
  return false;
}

bool IsMachineWideVariable(const std::wstring& name) {
  if (IsSystemFolderVariable(name)) return true;
  // The machine's key usually holds TEMP and TMP as well, so they must be ruled out before the
  // lookup below finds them.
  if (_wcsicmp(name.c_str(), L"TEMP") == 0 || _wcsicmp(name.c_str(), L"TMP") == 0) return false;
  return HasValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name);
}

std::wstring ExpandAsService(const std::wstring& text) {
  std::wstring expanded;
  size_t done = 0;
  for (size_t start = text.find(L'%'); start != std::wstring::npos;) {
    const size_t end = text.find(L'%', start + 1);
    if (end == std::wstring::npos) break;
    const std::wstring name = text.substr(start + 1, end - start - 1);
    std::wstring value;
    if (!name.empty() && IsSystemFolderVariable(name)) {
      value = Expand(L"%" + name + L"%");
    } else if (!name.empty() && IsMachineWideVariable(name)) {
      // The machine's value, itself expanded: it may name the system's folders.
      value = Expand(ReadValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name.c_str()));
    } else {
      // Kept with its percent signs, so the unexpanded name still shows in the result.
      value = text.substr(start, end - start + 1);
    }
    // For %SystemRoot%\a.dll, start is 0 and end is 11, so the folder is appended and done becomes
    // 12; the last line then adds \a.dll. The value put in is not searched for further names.
    expanded += text.substr(done, start - done) + value;
    done = end + 1;
    start = text.find(L'%', done);
  }
  return expanded + text.substr(done);
}

std::vector<std::wstring> LoaderFolders() {
  std::vector<std::wstring> folders;
  wchar_t folder[MAX_PATH];
  // The call returns 0 on failure and the size it needs when the buffer is too small. Either way
  // the folder is left out.
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(folder);
  length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    folders.push_back(std::wstring(folder) + L"\\System");
    folders.emplace_back(folder);
  }
  // The machine's PATH, never the user's: the service has only the former.
  const std::wstring path = ReadValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, L"Path");
  // The last entry sets end to the path's size and start to one more, which ends the loop. An
  // empty entry, as from two semicolons in a row, has the form of a bare name and is dropped by
  // the last test.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    start = end + 1;
    if (!FirstUserVariable(entry, IsMachineWideVariable).empty()) continue;
    entry = ExpandAsService(entry);
    while (!entry.empty() && IsSlash(entry.back())) entry.pop_back();
    if (FormOf(entry) == PathForm::Absolute) folders.push_back(entry);
  }
  return folders;
}

CheckResult SourceChecks::SourcePath() {
  const char* const id = "source-path";
  if (!registered_) return Skipped(id, L"no registration");
  const std::wstring userVariable =
      expand_ ? FirstUserVariable(registeredPath_, IsMachineWideVariable) : std::wstring();
  // With a variable the service lacks, the path as the doctor expands it,
  // for what the later checks can still say of it.
  path_ = !expand_               ? registeredPath_
          : userVariable.empty() ? ExpandAsService(registeredPath_)
                                 : Expand(registeredPath_);
  // Taken before the search replaces path_ with the full path it finds, so a bare name keeps its
  // own branch and message further down.
  const PathForm form = FormOf(path_);
  if (form == PathForm::BareName) {
    for (const std::wstring& folder : LoaderFolders()) {
      const std::wstring candidate = folder + L"\\" + path_;
      const DWORD attributes = GetFileAttributesW(candidate.c_str());
      // A folder with the DLL's name does not count, and the first match wins, so the order of
      // LoaderFolders matters.
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        path_ = candidate;
        pathKnown_ = true;
        break;
      }
    }
    if (!pathKnown_) {
      return Fail(id,
                  L"a bare name, " + path_ +
                      L", found in none of the folders the loader searches in the service "
                      L"(System32, the Windows folder and the machine's PATH)",
                  L"register the DLL's full path");
    }
  } else {
    // A relative path would be read against the doctor's folder, which is
    // not the service's: nothing is read from it.
    pathKnown_ = form != PathForm::Relative;
  }
  const wchar_t kLocalFix[] =
      L"install the DLL in a local folder such as under C:\\Program Files, and register that "
      L"full path";
  // Tested before the form, because the form was judged from a path expanded with the user's own
  // value. pathKnown_ may be true even so, and then SourceFile still examines that path.
  if (!userVariable.empty()) {
    return Fail(id,
                L"the path uses %" + userVariable +
                    L"%, which the service expands in its own environment, not the user's",
                L"register a full path, or one using only machine-wide variables such as "
                L"%ProgramFiles%");
  }
  if (form == PathForm::Unc) {
    return Fail(id, path_ + L" is on the network, where the service presents anonymous credentials",
                kLocalFix);
  }
  if (form == PathForm::Relative) {
    return Fail(id, path_ + L" is relative: the service would resolve it against its own folder",
                L"register the DLL's full path");
  }
  if (form == PathForm::BareName) {
    return Ok(id, L"a bare name, which the loader finds at " + path_);
  }
  if (form == PathForm::Volume) {
    // \\?\Volume{...}\, its root.
    const std::wstring volume = path_.substr(0, 49);
    // volume is the 4-unit prefix plus the 45 units that FormOf checked, 49 in all, and so ends in
    // the backslash GetDriveTypeW requires.
    if (GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE) {
      return Fail(id,
                  path_ +
                      L" is on a network volume, where the service presents anonymous "
                      L"credentials",
                  kLocalFix);
    }
    return Ok(id, path_ + L", a full path on a local volume named by its GUID");
  }
  // Only the absolute form is left here, so DriveOf returns a letter. QueryDosDeviceW takes C:
  // without a backslash, while GetDriveTypeW needs the root, C:\.
  const wchar_t drive[] = {DriveOf(path_), L':', L'\0'};
  const wchar_t root[] = {drive[0], L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_REMOTE) {
    return Fail(id,
                std::wstring(drive) +
                    L" is a network drive, which the service neither sees nor could use: "
                    L"drive letters belong to the user's logon session",
                kLocalFix);
  }
  // A substituted drive names the folder it stands for as \??\<path>.
  wchar_t target[MAX_PATH];
  if (QueryDosDeviceW(drive, target, MAX_PATH) && wcsncmp(target, L"\\??\\", 4) == 0) {
    return Fail(id,
                std::wstring(drive) + L" is a substituted drive for " + (target + 4) +
                    L", which the service does not see: drive letters belong to the user's "
                    L"logon session",
                L"register the path on the drive it stands for, under " + std::wstring(target + 4));
  }
  return Ok(id, path_ + L", a full path on a local drive");
}
