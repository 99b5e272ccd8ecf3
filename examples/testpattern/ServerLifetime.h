#pragma once
#include <windows.h>

namespace testpattern {

// The server's live objects and client locks: DllCanUnloadNow says yes only
// when both are zero. Every COM object of the server counts itself from its
// constructor to its destructor.
void ObjectCreated();
void ObjectDestroyed();
void ServerLocked(bool lock);
bool ServerInUse();

// Holds an exclusive slim reader/writer lock for its scope.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace testpattern
