# Checks that the doctor binds, at load time, exactly what it needs from the
# system: KERNEL32, the C runtime, ADVAPI32 (registry, services, security
# descriptors), WINTRUST (the source's signature), CRYPT32 (its signer's
# name), ntdll (the true version)
# and ole32 (the apartment the camera API needs). The camera API and Media Foundation are
# bound at run time from System32, so that the doctor starts on systems that
# lack them; nothing is delay-loaded. Nor does it import anything that
# changes the system or loads the media source into its own process: no
# registry or service changes, no file moves or deletes, no new processes,
# no COM activation.
# Run with -DOBJDUMP=<objdump> -DEXECUTABLE=<exe>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
quillmere_read_imports(${EXECUTABLE})
quillmere_expect_imports("the doctor" ANY_C_RUNTIME
  advapi32.dll crypt32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll wintrust.dll)
set(forbidden
  RegSetValueExW RegSetValueW RegSetKeyValueW RegCreateKeyExW RegCreateKeyW RegDeleteKeyW
  RegDeleteKeyExW RegDeleteTreeW RegDeleteValueW
  CreateServiceW DeleteService ChangeServiceConfigW StartServiceW ControlService
  SetNamedSecurityInfoW SetFileSecurityW
  DeleteFileW MoveFileW MoveFileExW CopyFileW SetFileAttributesW
  CreateProcessW CreateProcessA ShellExecuteW WinExec
  CoCreateInstance CoCreateInstanceEx CoGetClassObject
  MFCreateVirtualCamera MFIsVirtualCameraTypeSupported MFStartup)
quillmere_expect_not_imported("the doctor" ${forbidden})
message(STATUS "imports: [${imported}]")
