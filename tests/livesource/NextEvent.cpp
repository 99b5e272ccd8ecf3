/*
 * Polls a generator about every millisecond until an event, an error or the deadline; a timeout of
 * 0 still polls once.
 */
#include "NextEvent.h"

#include <mferror.h>

HRESULT NextEvent(IMFMediaEventGenerator* generator, DWORD timeoutMs, IMFMediaEvent** event) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event);
    if (hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() >= deadline) return hr;
    Sleep(1);
  }
}
