#pragma once
#include <windows.h>

namespace livesource {

// The server's live objects and client locks: DllCanUnloadNow says yes only
// when both are zero. Every COM object of the server counts itself from its
// constructor to its destructor.
void ObjectCreated();
void ObjectDestroyed();
void ServerLocked(bool lock);
bool ServerInUse();

}  // namespace livesource
