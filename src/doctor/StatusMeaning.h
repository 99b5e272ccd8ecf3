// What a platform status usually means for a virtual camera, and what to do
// about it, as the README's troubleshooting table has it.
#pragma once

#include <windows.h>

#include <string>

struct StatusMeaning {
  const wchar_t* name;     // null for a status the table does not know
  const wchar_t* meaning;  // null likewise
  const wchar_t* fix;
};

StatusMeaning MeaningOf(HRESULT status);
// "0x80040154 (REGDB_E_CLASSNOTREG: ...)", or the hex alone.
std::wstring DescribeStatus(HRESULT status);
std::wstring Hex(unsigned long value);
