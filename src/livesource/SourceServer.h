#pragma once
#include <windows.h>

#include "FrameProducer.h"
#include "VideoFormats.h"

namespace livesource {

// What a DLL built on this library serves: the classes registered for it,
// each its own camera, the formats their stream offers, and the producer of
// each new source's frames. The DLL keeps it for as long as it is loaded.
struct SourceServer {
  const CLSID* classes;
  DWORD classCount;
  // Offered in this order; the first is current until a consumer chooses
  // another.
  const VideoFormat* formats;
  DWORD formatCount;
  // Makes the producer for a new source of the class given, one of
  // `classes`.
  HRESULT (*createProducer)(REFCLSID clsid, FrameProducer** producer);

  bool Serves(REFCLSID clsid) const;
};

// The DLL's entry points, each the same whatever the DLL.
HRESULT GetClassObject(const SourceServer& server, REFCLSID clsid, REFIID iid, void** object);
HRESULT CanUnloadNow();
// Writes, or removes, each class's InprocServer32 key: HKLM's 64-bit view,
// this module's path, ThreadingModel Both.
HRESULT RegisterClasses(const SourceServer& server);
HRESULT UnregisterClasses(const SourceServer& server);

}  // namespace livesource
