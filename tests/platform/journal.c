#include "journal.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>

/* Makes room for `more` characters and the final null, doubling from 256: a length of 250 and 10
   more need 261, so the capacity becomes 512. Running out of memory ends the process. */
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
  /* The first pass only measures. It uses up the argument list, which is why the list is started
     again for the second. */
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
  /* Appending nothing allocates the buffer, so the text is a valid empty string from the start. */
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
  /* An address would differ from run to run, so only whether it is null is recorded. */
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
  /* With no path set, or one too long for the buffer, the line is dropped but still freed below. */
  if (length > 0 && length < MAX_PATH) {
    /* Opened for each line so that a host killed mid-run leaves a whole
       journal, and several processes may append to one file. Wine 8 does
       not make an append atomic across processes: two hosts ending at once
       lost or split lines, so every writer takes one named mutex. An owner
       killed mid-line abandons it, which still hands it on. */
    const HANDLE turn = CreateMutexW(NULL, FALSE, L"Local\\QuillmereStandinJournal");
    /* If the wait fails or takes over 30 seconds the line is written all the same; the mutex is
       released only if it was obtained. */
    const DWORD waited = turn ? WaitForSingleObject(turn, 30000) : WAIT_FAILED;
    const HANDLE file =
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, line->text, (DWORD)line->length, &written, NULL);
      CloseHandle(file);
    }
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(turn);
    if (turn) CloseHandle(turn);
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
  wchar_t value[64];
  snprintf(name, sizeof name, "STANDIN_STATUS_%s", call);
  wchar_t wideName[128];
  swprintf(wideName, 128, L"%hs", name);
  /* A length of 0 means either an unset or an empty variable, and only the last error tells them
     apart. It is cleared first because success need not reset it. */
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wideName, value, 64);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return S_OK;
  if (length < 64) {
    /* The whole value, a number of at most 32 bits: strtoul alone would
       skip spaces, stop at the first stray character and wrap a minus. */
    wchar_t* end = NULL;
    errno = 0;
    /* Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal. A minus is stepped
       over here and applied below. */
    const unsigned long magnitude = wcstoul(value + (value[0] == L'-'), &end, 0);
    const BOOL negativeFits = value[0] != L'-' || magnitude <= 0x80000000UL;
    if (length > 0 && iswdigit(value[value[0] == L'-']) && *end == L'\0' && errno == 0 &&
        negativeFits) {
      /* Both spellings of a failure code work: 0x80004005 and -2147467259 give the same HRESULT. */
      return (HRESULT)(LONG)(value[0] == L'-' ? 0UL - magnitude : magnitude);
    }
  } else {
    value[0] = L'\0';
  }
  JournalLine line;
  JournalBegin(&line, name);
  if (length < 64) {
    JournalAppendString(&line, "value", value);
    JournalAppend(&line, " unreadable");
  } else {
    /* For a value that does not fit, the length returned is the buffer size needed, with the null,
       hence the 1 taken off. */
    JournalAppend(&line, " value of %lu units unreadable", (unsigned long)length - 1);
  }
  JournalEnd(&line);
  return STANDIN_E_UNREADABLE_STATUS;
}

void StandinDelay(const char* call) {
  char name[128];
  char value[16];
  snprintf(name, sizeof name, "STANDIN_DELAY_%s", call);
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
  char* end = NULL;
  errno = 0;
  /* For an empty, overlong or non-digit value `end` stays null, which leads to the journal line
     below and no delay. */
  const unsigned long ms = length > 0 && length < sizeof value && isdigit((unsigned char)value[0])
                               ? strtoul(value, &end, 10)
                               : 0;
  /* INFINITE is excluded because Sleep would then not return. */
  if (end && *end == '\0' && errno == 0 && ms < INFINITE) {
    Sleep((DWORD)ms);
    return;
  }
  JournalLine line;
  JournalBegin(&line, name);
  JournalAppend(&line, " unreadable");
  JournalEnd(&line);
}

BOOL StandinCameraFolder(wchar_t* folder, DWORD capacity) {
  DWORD length = GetEnvironmentVariableW(L"STANDIN_CAMERAS", folder, capacity);
  if (length == 0) {
    static const wchar_t kDefault[] = L"QuillmereStandinCameras";
    length = GetTempPathW(capacity, folder);
    /* Leaves room for the default name, its null and the backslash added at the end. */
    if (length == 0 || length + sizeof kDefault / sizeof *kDefault >= capacity) return FALSE;
    wcscat(folder, kDefault);
    length = (DWORD)wcslen(folder);
  }
  /* Two units more, for a backslash and the null: a capacity of 260 takes a path of up to 258. A
     variable that did not fit is refused here too, since its length is then the size needed. */
  if (length + 2 > capacity) return FALSE;
  if (folder[length - 1] != L'\\') wcscat(folder, L"\\");
  return TRUE;
}
