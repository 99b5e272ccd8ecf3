/* Stand-in for Media Foundation's start-up and shutdown, and, unjournaled,
   the work queues that are refused until start-up, for the camera service
   stand-in to ask. */
#include "journal.h"

static LONG started; /* successful MFStartup calls not shut down */

__declspec(dllexport) HRESULT WINAPI MFStartup(ULONG version, DWORD flags) {
  StandinDelay("MFStartup");
  const HRESULT status = StandinStatus("MFStartup");
  JournalLine line;
  JournalBegin(&line, "MFStartup");
  JournalAppend(&line, " version=0x%08lX flags=0x%lX", version, flags);
  JournalEndWithStatus(&line, status);
  if (SUCCEEDED(status)) InterlockedIncrement(&started);
  return status;
}

__declspec(dllexport) HRESULT WINAPI MFShutdown(void) {
  StandinDelay("MFShutdown");
  const HRESULT status = StandinStatus("MFShutdown");
  JournalLine line;
  JournalBegin(&line, "MFShutdown");
  JournalEndWithStatus(&line, status);
  if (started > 0) InterlockedDecrement(&started);
  return status;
}

/* MF_E_SHUTDOWN before start-up, as Media Foundation's. */
__declspec(dllexport) HRESULT WINAPI MFAllocateWorkQueue(DWORD* queue) {
  if (!queue) return E_POINTER;
  *queue = 0;
  if (started <= 0) return (HRESULT)0xC00D3E85L;
  *queue = 1;
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI MFUnlockWorkQueue(DWORD queue) {
  (void)queue;
  return S_OK;
}
