/* Stand-in for the two COM runtime calls the host makes. Only under Wine can
   it replace the system's ole32, which Windows loads as a known DLL. */
#include "journal.h"

__declspec(dllexport) HRESULT WINAPI CoInitializeEx(void* reserved, DWORD coinit) {
  const HRESULT status = StandinStatus("CoInitializeEx");
  JournalLine line;
  JournalBegin(&line, "CoInitializeEx");
  JournalAppendPointer(&line, "reserved", reserved);
  JournalAppend(&line, " coinit=0x%lX", coinit);
  JournalEndWithStatus(&line, status);
  return status;
}

__declspec(dllexport) void WINAPI CoUninitialize(void) {
  JournalLine line;
  JournalBegin(&line, "CoUninitialize");
  JournalEnd(&line);
}
