# Checks that the executable binds, at load time, exactly the libraries it is
# allowed: KERNEL32, the C runtime, ole32, MFPlat and mfsensorgroup. Nothing
# is delay-loaded, and nothing is looked up by name at run time.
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
foreach(lookup LoadLibraryA LoadLibraryW LoadLibraryExA LoadLibraryExW GetProcAddress)
  if(dump MATCHES "[ \t]${lookup}\n")
    message(FATAL_ERROR "the executable imports ${lookup}")
  endif()
endforeach()
message(STATUS "imports: ${names}")
