/* Stand-in for the two COM runtime calls the host makes. Only under Wine can
   it replace the system's ole32, which Windows loads as a known DLL. It
   also answers, unjournaled, whether the process is in the multithreaded
   apartment, for the camera service stand-in to ask. */
#include "journal.h"

static LONG multithreaded; /* successful CoInitializeEx calls into the MTA, not undone */

__declspec(dllexport) HRESULT WINAPI CoInitializeEx(void* reserved, DWORD coinit) {
  StandinDelay("CoInitializeEx");
  const HRESULT status = StandinStatus("CoInitializeEx");
  JournalLine line;
  JournalBegin(&line, "CoInitializeEx");
  JournalAppendPointer(&line, "reserved", reserved);
  JournalAppend(&line, " coinit=0x%lX", coinit);
  JournalEndWithStatus(&line, status);
  if (SUCCEEDED(status) && !(coinit & 0x2) /* COINIT_APARTMENTTHREADED */) {
    InterlockedIncrement(&multithreaded);
  }
  return status;
}

__declspec(dllexport) void WINAPI CoUninitialize(void) {
  JournalLine line;
  JournalBegin(&line, "CoUninitialize");
  JournalEnd(&line);
  if (multithreaded > 0) InterlockedDecrement(&multithreaded);
}

/* APTTYPE_MTA with APTTYPEQUALIFIER_NONE, or CO_E_NOTINITIALIZED. */
__declspec(dllexport) HRESULT WINAPI CoGetApartmentType(int* type, int* qualifier) {
  if (!type || !qualifier) return E_INVALIDARG;
  *type = *qualifier = 0;
  if (multithreaded <= 0) return CO_E_NOTINITIALIZED;
  *type = 1;
  return S_OK;
}
