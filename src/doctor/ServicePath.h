// The registered path as the frame server's process reads it: a service
// has its own logon session, so none of the user's mapped or substituted
// drives; its own profile and environment; anonymous credentials on the
// network; and System32 as its folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class PathForm {
  Absolute,  // a drive letter and a root: C:\...
  Unc,       // \\server\share\..., also as \\?\UNC\...
  Relative,  // to a current folder or drive: a\b.dll, .\b.dll, \b.dll, C:b.dll
  BareName,  // a file name alone, which the loader searches for
};

PathForm FormOf(const std::wstring& path);
// The drive letter of an absolute path, upper case, or 0.
wchar_t DriveOf(const std::wstring& path);
// The first %NAME% in a REG_EXPAND_SZ text for which isMachineWide is
// false, or "" when every one is machine-wide.
std::wstring FirstUserVariable(const std::wstring& text,
                               const std::function<bool(const std::wstring&)>& isMachineWide);
// Whether a variable has one value for every account: one the system sets
// for its own folders, or one set machine-wide and not by the user. TEMP
// and TMP are the account's own.
bool IsMachineWideVariable(const std::wstring& name);
// The folders the loader searches for a bare name in the service: System32
// (its executable's folder and its current one), the 16-bit system folder,
// Windows, then the machine-wide PATH.
std::vector<std::wstring> LoaderFolders();
