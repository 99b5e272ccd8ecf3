#pragma once
#include <windows.h>

#include <string>

// Runs the system's regsvr32 silently on a DLL; its exit status, or the
// error that stopped it.
DWORD Regsvr32(const std::wstring& dll, bool unregister);

// Registration is machine-wide: on Windows it needs an administrator.
bool MayRegister();
