/* Lists the cameras the stand-in camera service holds right now, one line
   each, as the service published them: process, camera, friendly name and
   source identifier. Prints nothing when there are none.
     standin-cameras   (STANDIN_CAMERAS names the folder, as for the service) */
#include <stdio.h>
#include <wchar.h>

#include "journal.h"

int wmain(void) {
  wchar_t folder[MAX_PATH];
  if (!StandinCameraFolder(folder, MAX_PATH - 16)) return 2;
  wchar_t pattern[MAX_PATH];
  swprintf(pattern, MAX_PATH, L"%ls*.camera", folder);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls%ls", folder, found.cFileName);
    /* The service holds the file open, delete-on-close: share everything. */
    const HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) continue; /* gone since the search saw it */
    char text[65536];
    DWORD length = 0;
    while (ReadFile(file, text, sizeof text, &length, NULL) && length > 0) {
      fwrite(text, 1, length, stdout);
    }
    CloseHandle(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}
