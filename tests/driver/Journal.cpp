/*
 * Gives each test a journal path of its own, turns the lines written there into entries of thread
 * id and call, and deletes the file afterwards. Read opens the file afresh on every call, so it
 * can be used while a host is still writing.
 */
#include "Journal.h"

#include <stdio.h>

#include <atomic>

TempJournal::TempJournal() {
  static std::atomic<unsigned> next{0};
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  wchar_t name[64];
  swprintf(name, 64, L"quillmere-%lu-%u.journal", GetCurrentProcessId(), next++);
  path_ = std::wstring(folder) + name;
  // A file left by an earlier process with the same id would otherwise be read as this test's
  // calls.
  DeleteFileW(path_.c_str());
}

TempJournal::~TempJournal() {
  DeleteFileW(path_.c_str());
  // Empty once every host has ended: each camera's file goes with its holder.
  RemoveDirectoryW(CamerasFolder().c_str());
}

std::vector<JournalEntry> TempJournal::Read() const {
  std::vector<JournalEntry> entries;
  const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return entries;
  std::string text;
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    text.append(buffer, count);
  }
  CloseHandle(file);

  size_t start = 0;
  // Only lines that end in a newline count, so a half-written last line is left out.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const size_t space = line.find(' ');
    JournalEntry entry;
    // "42 Start" gives thread 42 and call "Start"; without a space the whole line is taken as the
    // id and the call stays empty.
    entry.threadId = strtoul(line.substr(0, space).c_str(), nullptr, 10);
    entry.call = space == std::string::npos ? std::string() : line.substr(space + 1);
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> TempJournal::Calls() const {
  std::vector<std::string> calls;
  for (const JournalEntry& entry : Read()) calls.push_back(entry.call);
  return calls;
}

std::string JournalString(const std::wstring& text) {
  std::string journaled = "\"";
  for (const wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != L'"' && unit != L'\\') {
      journaled += static_cast<char>(unit);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
      journaled += escape;
    }
  }
  return journaled + "\"";
}
