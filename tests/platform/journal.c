#include "journal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void Reserve(JournalLine* line, size_t more) {
  if (line->length + more + 1 <= line->capacity) return;
  size_t capacity = line->capacity ? line->capacity : 256;
  while (capacity < line->length + more + 1) capacity *= 2;
  char* text = (char*)realloc(line->text, capacity);
  if (!text) abort();
  line->text = text;
  line->capacity = capacity;
}

void JournalAppend(JournalLine* line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int needed = _vscprintf(format, arguments);
  va_end(arguments);
  if (needed < 0) abort();
  Reserve(line, (size_t)needed);
  va_start(arguments, format);
  vsprintf(line->text + line->length, format, arguments);
  va_end(arguments);
  line->length += (size_t)needed;
}

void JournalStart(JournalLine* line) {
  line->text = NULL;
  line->length = line->capacity = 0;
  JournalAppend(line, "");
}

void JournalFree(JournalLine* line) {
  free(line->text);
  line->text = NULL;
}

void JournalBegin(JournalLine* line, const char* call) {
  JournalStart(line);
  JournalAppend(line, "%lu %s", GetCurrentThreadId(), call);
}

void JournalAppendPointer(JournalLine* line, const char* key, const void* pointer) {
  JournalAppend(line, " %s=%s", key, pointer ? "set" : "null");
}

void JournalAppendString(JournalLine* line, const char* key, const wchar_t* text) {
  if (!text) {
    JournalAppend(line, " %s=null", key);
    return;
  }
  JournalAppend(line, " %s=\"", key);
  for (const wchar_t* unit = text; *unit; ++unit) {
    if (*unit >= 0x20 && *unit < 0x7F && *unit != L'"' && *unit != L'\\') {
      JournalAppend(line, "%c", (char)*unit);
    } else {
      JournalAppend(line, "\\u%04X", (unsigned)*unit);
    }
  }
  JournalAppend(line, "\"");
}

static void Write(JournalLine* line) {
  JournalAppend(line, "\n");
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"STANDIN_JOURNAL", path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    /* Opened for each line so that a host killed mid-run leaves a whole
       journal, and several processes may append to one file. */
    const HANDLE file =
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, line->text, (DWORD)line->length, &written, NULL);
      CloseHandle(file);
    }
  }
  JournalFree(line);
}

void JournalEndWithStatus(JournalLine* line, HRESULT status) {
  JournalAppend(line, " -> 0x%08lX", (unsigned long)status);
  Write(line);
}

void JournalEnd(JournalLine* line) {
  Write(line);
}

HRESULT StandinStatus(const char* call) {
  char name[128];
  char value[64];
  snprintf(name, sizeof name, "STANDIN_STATUS_%s", call);
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) return S_OK;
  return (HRESULT)(LONG)strtoul(value, NULL, 0);
}

BOOL StandinCameraFolder(wchar_t* folder, DWORD capacity) {
  DWORD length = GetEnvironmentVariableW(L"STANDIN_CAMERAS", folder, capacity);
  if (length == 0) {
    static const wchar_t kDefault[] = L"QuillmereStandinCameras";
    length = GetTempPathW(capacity, folder);
    if (length == 0 || length + sizeof kDefault / sizeof *kDefault >= capacity) return FALSE;
    wcscat(folder, kDefault);
    length = (DWORD)wcslen(folder);
  }
  if (length + 2 > capacity) return FALSE;
  if (folder[length - 1] != L'\\') wcscat(folder, L"\\");
  return TRUE;
}
