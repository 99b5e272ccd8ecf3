# Checks that the feed host binds, at load time, only the system's own DLLs:
# what Quillmere.exe binds, and ADVAPI32 for the channel's security.
# Nothing is delay-loaded.
# Run with -DOBJDUMP=<objdump> -DEXECUTABLE=<exe>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
quillmere_read_imports(${EXECUTABLE})
quillmere_expect_imports("the feed host" advapi32.dll kernel32.dll mfplat.dll mfsensorgroup.dll
  msvcrt.dll ole32.dll)
quillmere_expect_not_imported("the feed host" LoadLibraryA LoadLibraryW GetProcAddress)
message(STATUS "imports: [${imported}]")
