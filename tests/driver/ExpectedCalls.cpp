/*
 * Builds the exact text that tests compare with the host's output and with the journal of its
 * calls. Small builders each format one call with its fixed arguments and a status written by Hex,
 * and the journal functions string those lines together in call order. The comparison is by text,
 * so a change in the journal's wording has to be matched here.
 */
#include "ExpectedCalls.h"

#include <gtest/gtest.h>
#include <stdio.h>

// Constants at namespace scope are private to their file by default; the extern declarations in
// the header included above are what let other files link to these.
const std::wstring kName = L"Quillmere Test Camera";
const std::wstring kClsid = L"{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}";
const std::string kUsage = "usage: Quillmere <friendly name> <clsid>\r\n";
const std::string kReady = "READY\r\n";
const std::string kRelease = "camera1.Release count=0";
const std::string kCoUninitialize = "CoUninitialize";

std::string Hex(HRESULT status) {
  char text[16];
  // "0x", eight digits and the null take 11 of the 16 characters. The cast matches %lX, so an
  // access-denied status prints as 0x80070005.
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

std::string Error(HRESULT status) {
  return "ERROR " + Hex(status) + "\r\n";
}

std::string CoInitializeEx(HRESULT status) {
  return "CoInitializeEx reserved=null coinit=0x0 -> " + Hex(status);
}

std::string MFStartup(HRESULT status) {
  return "MFStartup version=0x00020070 flags=0x0 -> " + Hex(status);
}

std::string Create(const std::wstring& name, const std::wstring& clsid, HRESULT status) {
  return "MFCreateVirtualCamera type=0 lifetime=0 access=0 friendlyName=" + JournalString(name) +
         " sourceId=" + JournalString(clsid) +
         " categories=null categoryCount=0 virtualCamera=set -> " + Hex(status);
}

// Supplies the default camera name and class id.
std::string Create(HRESULT status) {
  return Create(kName, kClsid, status);
}
std::string Start(HRESULT status) {
  return "camera1.Start callback=null -> " + Hex(status);
}
std::string Remove(HRESULT status) {
  return "camera1.Remove -> " + Hex(status);
}
std::string MFShutdown(HRESULT status) {
  return "MFShutdown -> " + Hex(status);
}

// The status given changes the Remove line only: release and shutdown are expected even after a
// failed removal.
Journal GoodRun(HRESULT removal) {
  return {CoInitializeEx(), MFStartup(), Create(),     Start(),
          Remove(removal),  kRelease,    MFShutdown(), kCoUninitialize};
}

Journal CameraCalls(const std::wstring& name, const std::wstring& clsid) {
  return {Create(name, clsid), Start(), Remove(), kRelease};
}

Journal BeforeRemoval(const Journal& journal) {
  Journal before;
  for (const std::string& call : journal) {
    // rfind from position 0 tests the start of the line alone, so the removal is found whatever
    // its status. Of a GoodRun the first four calls remain; a journal without a removal comes back
    // whole.
    if (call.rfind("camera1.Remove", 0) == 0) break;
    before.push_back(call);
  }
  return before;
}

void ExpectAllOnThread(const TempJournal& journal, DWORD threadId) {
  for (const JournalEntry& entry : journal.Read()) {
    // The failing call is printed, and the loop goes on to the later entries.
    EXPECT_EQ(entry.threadId, threadId) << entry.call;
  }
}
