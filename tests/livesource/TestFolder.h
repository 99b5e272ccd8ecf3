#pragma once
#include <string>

// This program's folder, with a trailing backslash: the DLL under test and
// its layout lie beside the test program.
std::wstring TestFolder();
