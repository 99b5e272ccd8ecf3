# Checks that the feed host binds, at load time, only the system's own DLLs:
# what Quillmere.exe binds but the camera API, which it binds at run time
# so that it can say where the system lacks it, and ADVAPI32 for the
# channel's security. Nothing is delay-loaded, and nothing but the camera
# API is loaded by name (LoadLibraryExW, limited to the feed host's folder
# and System32).
# Run with -DOBJDUMP=<objdump> -DEXECUTABLE=<exe>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
quillmere_read_imports(${EXECUTABLE})
quillmere_expect_imports("the feed host" advapi32.dll kernel32.dll mfplat.dll msvcrt.dll ole32.dll)
quillmere_expect_not_imported("the feed host" LoadLibraryA LoadLibraryW LoadLibraryExA)
message(STATUS "imports: [${imported}]")
