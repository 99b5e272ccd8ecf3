// The words LastError() gives for each way a feed fails: the same words the
// Node and Python packages give for the same failure.
#pragma once

#include <windows.h>

#include <string>

namespace quillmere {
namespace detail {

// The loader's statuses for a Windows without the camera API: 0xC0000139
// (mfsensorgroup.dll without MFCreateVirtualCamera, as on Windows 10) and
// 0xC0000135 (no mfsensorgroup.dll at all). The feed host reports either in
// its ERROR line, or the loader ends it with one before any line.
bool MeansCameraApiMissing(DWORD status);

// "virtual cameras are not supported here: ..." for one of those statuses,
// as the feed host at `hostPath` reported it (`reported`) or ended with it,
// with what it means under Wine when `underWine`.
std::wstring NotSupportedWords(DWORD status, bool reported, const std::wstring& hostPath,
                               bool underWine);

// "the feed host reported ERROR 0x...": with the troubleshooting table's
// symbol and meaning (docs/windows.md) where the status is one of its rows.
std::wstring ReportedWords(HRESULT status);

// "cannot start the feed host <path>: 0x... <the system's words>".
std::wstring LaunchWords(const std::wstring& hostPath, HRESULT status);

// A status as the feed host's lines write it: "0x" and eight upper-case
// hexadecimal digits.
std::wstring Hex(DWORD status);

// The feed host's bytes (UTF-8) as text, with control characters shown as
// '?', so that a line of its standard error cannot spoil the caller's.
std::wstring HostText(const std::string& bytes);

// Whether this process runs under Wine, whose ntdll exports its version.
bool RunningUnderWine();

}  // namespace detail
}  // namespace quillmere
