#pragma once
#include <windows.h>

namespace feed {

// Writes one message to an overlapped instance of a slot's pipe, whose
// buffer holds it whole: the write is done at once, and one that is not is
// cancelled and given up rather than waited for, so that neither side ever
// waits on the other. Another read may be pending on the instance.
HRESULT WriteMessageAtOnce(HANDLE pipe, const void* message, DWORD bytes);

}  // namespace feed
