#pragma once
#include <windows.h>

namespace testpattern {

// The class the test-pattern source is registered under.
constexpr GUID kClsid = {
    0xA1E71D4A, 0x1741, 0x4817, {0xB4, 0xAE, 0xD6, 0xC5, 0xF2, 0xE4, 0x47, 0xA6}};
constexpr wchar_t kClsidString[] = L"{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}";

}  // namespace testpattern
