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
  Unc,       // \\server\share\..., also as \\?\UNC\..., and any other device
  Volume,    // a volume by its GUID: \\?\Volume{...}\...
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
// Whether the service has a value for a variable: one the system sets for
// its own folders, or one set machine-wide, whatever the user sets beside
// it (the service never sees the user's). TEMP and TMP are the account's
// own.
bool IsMachineWideVariable(const std::wstring& name);
// Expands a REG_EXPAND_SZ text as the service's environment would: the
// system's folders as this process has them, and every other variable by
// its machine-wide value; a variable with none is left as it is.
std::wstring ExpandAsService(const std::wstring& text);
// The folders the loader searches for a bare name in the service: System32
// (its executable's folder and its current one), the 16-bit system folder,
// Windows, then the machine-wide PATH.
std::vector<std::wstring> LoaderFolders();
