// The DLL's COM entry points: one class, the test pattern, served by the
// live-source library.
#include <windows.h>
#include <objbase.h>

#include "PatternProducer.h"
#include "SourceServer.h"
#include "TestPatternClsid.h"

namespace {

const livesource::SourceServer kServer = {
    &testpattern::kClsid,
    1,
    testpattern::kFormats,
    testpattern::kFormatCount,
    &testpattern::PatternProducer::Create,
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return livesource::GetClassObject(kServer, clsid, iid, object);
}

STDAPI DllCanUnloadNow() {
  return livesource::CanUnloadNow();
}

// regsvr32 and regsvr32 /u.
STDAPI DllRegisterServer() {
  return livesource::RegisterClasses(kServer);
}

STDAPI DllUnregisterServer() {
  return livesource::UnregisterClasses(kServer);
}
