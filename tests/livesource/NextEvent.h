#pragma once
#include <windows.h>
#include <mfobjects.h>

// The next event of a generator within the time given, or
// MF_E_NO_EVENTS_AVAILABLE.
HRESULT NextEvent(IMFMediaEventGenerator* generator, DWORD timeoutMs, IMFMediaEvent** event);
