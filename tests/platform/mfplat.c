/* Stand-in for Media Foundation's start-up and shutdown. */
#include "journal.h"

__declspec(dllexport) HRESULT WINAPI MFStartup(ULONG version, DWORD flags) {
  const HRESULT status = StandinStatus("MFStartup");
  JournalLine line;
  JournalBegin(&line, "MFStartup");
  JournalAppend(&line, " version=0x%08lX flags=0x%lX", version, flags);
  JournalEndWithStatus(&line, status);
  return status;
}

__declspec(dllexport) HRESULT WINAPI MFShutdown(void) {
  StandinDelay("MFShutdown");
  const HRESULT status = StandinStatus("MFShutdown");
  JournalLine line;
  JournalBegin(&line, "MFShutdown");
  JournalEndWithStatus(&line, status);
  return status;
}
