# Checks that the doctor binds, at load time, exactly what it needs from the
# system: KERNEL32, the C runtime, ADVAPI32 (registry, services, security
# descriptors), AUTHZ (access for another account), ntdll (the true version)
# and ole32 (the trial's apartment). The camera API and Media Foundation are
# bound at run time from System32, so that the doctor starts on systems that
# lack them; nothing is delay-loaded. Nor does it import anything that
# changes the system or loads the media source into its own process: no
# registry or service changes, no file moves or deletes, no new processes,
# no COM activation.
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

set(required advapi32.dll authz.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll)
if(NOT imported STREQUAL required)
  # The universal C runtime in place of msvcrt is just as much the system's.
  list(FILTER imported EXCLUDE REGEX "^(api-ms-win-crt-.*|ucrtbase)\\.dll$")
  list(REMOVE_ITEM required msvcrt.dll)
  if(NOT imported STREQUAL required)
    message(FATAL_ERROR "imports are [${imported}], expected [${required}] and a C runtime")
  endif()
endif()

if(NOT dump MATCHES "Entry d 0+ 0+ Delay Import Directory")
  message(FATAL_ERROR "the doctor has delay-loaded imports")
endif()
set(forbidden
  RegSetValueExW RegSetValueW RegSetKeyValueW RegCreateKeyExW RegCreateKeyW RegDeleteKeyW
  RegDeleteKeyExW RegDeleteTreeW RegDeleteValueW
  CreateServiceW DeleteService ChangeServiceConfigW StartServiceW ControlService
  SetNamedSecurityInfoW SetFileSecurityW
  DeleteFileW MoveFileW MoveFileExW CopyFileW SetFileAttributesW
  CreateProcessW CreateProcessA ShellExecuteW WinExec
  CoCreateInstance CoCreateInstanceEx CoGetClassObject
  MFCreateVirtualCamera MFIsVirtualCameraTypeSupported MFStartup)
foreach(function IN LISTS forbidden)
  if(dump MATCHES "[ \t]${function}\n")
    message(FATAL_ERROR "the doctor imports ${function}")
  endif()
endforeach()
message(STATUS "imports: ${names}")
