/*
 * Starts COM, then Media Foundation if that worked, and on destruction undoes in reverse order
 * whichever of them succeeded.
 */
#include "MediaFoundationScope.h"

#include <mfapi.h>

MediaFoundationScope::MediaFoundationScope()
    : com_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)),
      status_(FAILED(com_) ? com_ : MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}

MediaFoundationScope::~MediaFoundationScope() {
  if (SUCCEEDED(status_)) MFShutdown();
  if (SUCCEEDED(com_)) CoUninitialize();
}
