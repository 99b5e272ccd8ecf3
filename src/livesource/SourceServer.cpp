/*
 * Gives COM a class factory for a class in the server's table, and tells it whether the DLL may be
 * unloaded.
 */
#include "SourceServer.h"

#include "ClassFactory.h"
#include "ServerLifetime.h"

namespace livesource {

bool SourceServer::Serves(REFCLSID clsid) const {
  for (DWORD i = 0; i < classCount; ++i) {
    if (classes[i] == clsid) return true;
  }
  return false;
}

HRESULT GetClassObject(const SourceServer& server, REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Checked before the factory exists, so it is made just for listed classes.
  if (!server.Serves(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return ClassFactory::Create(server, clsid, iid, object);
}

HRESULT CanUnloadNow() {
  return ServerInUse() ? S_FALSE : S_OK;
}

}  // namespace livesource
