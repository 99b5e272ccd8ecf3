# Checks that the executable binds, at load time, exactly the libraries it is
# allowed: KERNEL32, the C runtime, ole32, MFPlat and mfsensorgroup. Nothing
# is delay-loaded, nothing is looked up by name at run time, and nothing is
# imported that opens a file or reads an environment variable (with no
# advapi32, there is no registry call at all).
# Run with -DOBJDUMP=<objdump> -DEXECUTABLE=<exe>.
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${EXECUTABLE}")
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

set(required kernel32.dll mfplat.dll mfsensorgroup.dll msvcrt.dll ole32.dll)
if(NOT imported STREQUAL required)
  # The universal C runtime in place of msvcrt is just as much the system's.
  list(FILTER imported EXCLUDE REGEX "^(api-ms-win-crt-.*|ucrtbase)\\.dll$")
  list(REMOVE_ITEM required msvcrt.dll)
  if(NOT imported STREQUAL required)
    message(FATAL_ERROR "imports are [${imported}], expected [${required}] and a C runtime")
  endif()
endif()

if(NOT dump MATCHES "Entry d 0+ 0+ Delay Import Directory")
  message(FATAL_ERROR "the executable has delay-loaded imports")
endif()
set(forbidden
  LoadLibraryA LoadLibraryW LoadLibraryExA LoadLibraryExW GetProcAddress
  CreateFileA CreateFileW CreateFile2 OpenFile
  fopen _wfopen _fsopen _wfsopen _open _wopen _sopen _wsopen
  GetEnvironmentVariableA GetEnvironmentVariableW ExpandEnvironmentStringsA
  ExpandEnvironmentStringsW getenv _wgetenv getenv_s _wgetenv_s _dupenv_s _wdupenv_s)
foreach(function IN LISTS forbidden)
  if(dump MATCHES "[ \t]${function}\n")
    message(FATAL_ERROR "the executable imports ${function}")
  endif()
endforeach()
message(STATUS "imports: ${names}")
