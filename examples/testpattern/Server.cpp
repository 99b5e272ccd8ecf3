// The DLL's COM entry points and the count of what keeps it loaded.
#include <windows.h>
#include <objbase.h>

#include "ClassFactory.h"
#include "ServerLifetime.h"
#include "TestPatternClsid.h"

namespace testpattern {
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

}  // namespace testpattern

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != testpattern::kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return testpattern::ClassFactory::Create(iid, object);
}

STDAPI DllCanUnloadNow() {
  return testpattern::ServerInUse() ? S_FALSE : S_OK;
}
