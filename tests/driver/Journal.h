#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The calls the stand-in platform saw, one line each, as it wrote them:
// the calling thread's id, then the call and its arguments.
struct JournalEntry {
  DWORD threadId = 0;
  std::string call;
};

// A journal file of the test's own in the temporary folder, deleted after.
class TempJournal {
 public:
  TempJournal();
  TempJournal(const TempJournal&) = delete;
  TempJournal& operator=(const TempJournal&) = delete;
  ~TempJournal();

  const std::wstring& Path() const { return path_; }
  // The stand-in's cameras for the hosts that write this journal: a folder
  // of their own, since cameras are keyed by their parameters across
  // processes, and cases run side by side under ctest -j ask for the same.
  std::wstring CamerasFolder() const { return path_ + L".cameras"; }
  // Missing file: no call was made.
  std::vector<JournalEntry> Read() const;
  std::vector<std::string> Calls() const;

 private:
  std::wstring path_;
};

// A UTF-16 string as the stand-ins journal it: printable ASCII as it is,
// every other unit, and each quote and backslash, as \uXXXX.
std::string JournalString(const std::wstring& text);
