# Checks that the test-pattern media source binds, at load time, only the
# system's own DLLs (KERNEL32, ADVAPI32 for its registration, MFPlat and the
# C runtime the system carries), delay-loads nothing, and exports exactly
# the four entry points of an in-process COM server, by name.
# Run with -DOBJDUMP=<objdump> -DMODULE=<dll>.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(imported)
foreach(entry IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imported ${dll})
endforeach()
list(SORT imported)
set(required advapi32.dll kernel32.dll mfplat.dll msvcrt.dll)
if(NOT imported STREQUAL required)
  message(FATAL_ERROR "imports are [${imported}], expected [${required}]")
endif()
if(NOT dump MATCHES "Entry d 0+ 0+ Delay Import Directory")
  message(FATAL_ERROR "the DLL has delay-loaded imports")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[^\n]+\n)*)" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9]+" exported "${CMAKE_MATCH_1}")
list(TRANSFORM exported REPLACE "\\[ *[0-9]+\\] " "")
list(SORT exported)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports are [${exported}], expected [${expected}]")
endif()
message(STATUS "imports: [${imported}], exports: [${exported}]")
