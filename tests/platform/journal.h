/* What the stand-in platform DLLs share: the journal each call is appended
   to, and the status each call is told to return.

   STANDIN_JOURNAL      path of the journal file; without it nothing is kept.
   STANDIN_STATUS_<call> status for that call, a whole number in C notation
                        (0x80004005, 1, -2147467259, 017); S_OK when unset.
                        Any other value (empty, "garbage", "12abc", more than
                        32 bits) makes the call fail with
                        STANDIN_E_UNREADABLE_STATUS, after a journal line
                        "<thread> STANDIN_STATUS_<call> value=\"...\"
                        unreadable" that quotes it.
   STANDIN_DELAY_<call> milliseconds, in decimal, that the call waits before
                        it does anything else; any other value is journaled
                        as "<thread> STANDIN_DELAY_<call> unreadable" and
                        makes no wait.
   STANDIN_CAMERAS      folder where started cameras are published; when
                        unset, QuillmereStandinCameras in the temporary folder. */
#ifndef STANDIN_JOURNAL_H
#define STANDIN_JOURNAL_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

typedef struct JournalLine {
  char* text;
  size_t length;
  size_t capacity;
} JournalLine;

/* A line starts with the calling thread's id and the call's name. A line
   begun by JournalStart instead starts empty, for text that is no journal
   line; JournalFree gives such a line up. */
void JournalStart(JournalLine* line);
void JournalFree(JournalLine* line);
void JournalBegin(JournalLine* line, const char* call);
void JournalAppend(JournalLine* line, const char* format, ...);
/* " key=null", or " key=set" for any other pointer. */
void JournalAppendPointer(JournalLine* line, const char* key, const void* pointer);
/* " key=null" or " key=\"...\"", each UTF-16 unit that is not printable ASCII
   (and every quote and backslash) written as \uXXXX, so the journal shows the
   string unit for unit. */
void JournalAppendString(JournalLine* line, const char* key, const wchar_t* text);
/* Appends " -> 0xXXXXXXXX" for the status, then writes the line. */
void JournalEndWithStatus(JournalLine* line, HRESULT status);
void JournalEnd(JournalLine* line);

/* A status no platform call returns: the customer bit is set. */
#define STANDIN_E_UNREADABLE_STATUS ((HRESULT)0xE0000BADL)

HRESULT StandinStatus(const char* call);
void StandinDelay(const char* call);

/* The folder of published cameras, with a trailing backslash; FALSE if the
   path does not fit. */
BOOL StandinCameraFolder(wchar_t* folder, DWORD capacity);

#endif
