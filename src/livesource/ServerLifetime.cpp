/*
 * Keeps two process-wide counts that threads change without a lock, and reports the server in use
 * while either of them is not zero.
 */
#include "ServerLifetime.h"

namespace livesource {
namespace {

LONG objects = 0;
LONG locks = 0;

}  // namespace

void ObjectCreated() {
  InterlockedIncrement(&objects);
}
void ObjectDestroyed() {
  InterlockedDecrement(&objects);
}
void ServerLocked(bool lock) {
  if (lock) {
    InterlockedIncrement(&locks);
  } else {
    InterlockedDecrement(&locks);
  }
}
bool ServerInUse() {
  return InterlockedCompareExchange(&objects, 0, 0) != 0 ||
         InterlockedCompareExchange(&locks, 0, 0) != 0;
}

}  // namespace livesource
