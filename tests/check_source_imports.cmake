# Checks that a media source we ship (the test pattern, the feed) binds, at
# load time, only the system's own DLLs (KERNEL32, ADVAPI32 for its
# registration, MFPlat and the C runtime the system carries), delay-loads
# nothing, and exports exactly the four entry points of an in-process COM
# server, by name.
# Run with -DOBJDUMP=<objdump> -DMODULE=<dll>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
quillmere_read_imports(${MODULE})
quillmere_expect_imports("the DLL" advapi32.dll kernel32.dll mfplat.dll msvcrt.dll)
quillmere_expect_not_imported("the DLL")

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[^\n]+\n)*)" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9]+" exported "${CMAKE_MATCH_1}")
list(TRANSFORM exported REPLACE "\\[ *[0-9]+\\] " "")
list(SORT exported)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports are [${exported}], expected [${expected}]")
endif()
message(STATUS "imports: [${imported}], exports: [${exported}]")
