// Who the frame server's process is, as the service manager has the
// FrameServer service configured: the account it runs as, its service SID
// (NT SERVICE\FrameServer), which its token holds beside the account's, and
// its service SID type, which decides whether that token is write-restricted.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

using SidSet = std::vector<std::vector<BYTE>>;

// The configuration as read; `read` false (with the error) when the service
// or its configuration cannot be read.
struct FrameServerConfig {
  bool read = false;
  DWORD error = ERROR_SUCCESS;
  std::wstring account;  // as configured: LocalSystem, NT AUTHORITY\LocalService, ...
  bool sidTypeRead = false;
  DWORD sidTypeError = ERROR_SUCCESS;
  DWORD sidType = 0;  // SERVICE_SID_TYPE_*
};

FrameServerConfig ReadFrameServerConfig();

// Whether the SID type is taken from the service's key: only where the
// manager failed the query with ERROR_INVALID_LEVEL, as Wine 8's does, and
// the key gave a value or has none (none meaning SERVICE_SID_TYPE_NONE).
bool SidTypeFromKey(DWORD queryError, LONG keyStatus);

// The account the service runs as: the configured one, or LOCAL SERVICE,
// the frame server's documented account, when none could be read.
std::wstring FrameServerAccountName(const FrameServerConfig& config);

// A service's SID, S-1-5-80- and the SHA-1 of its upper-case name, or empty.
std::vector<BYTE> ServiceSid(const std::wstring& serviceName);

// An account's own SID and the groups its service processes hold, all
// enabled: the well-known service accounts by their names, any other by
// looking it up, with Everyone, Users, Authenticated Users, SERVICE and
// LOCAL.
SidSet AccountSids(const std::wstring& account);

// The SIDs a process of the service holds: its account's, and its service
// SID.
SidSet ServiceProcessSids(const std::wstring& account, const std::wstring& serviceName);

// "none", "unrestricted", "restricted", or the number.
std::wstring SidTypeName(DWORD type);
