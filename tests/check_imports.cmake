# Checks that the executable binds, at load time, exactly the libraries it is
# allowed: KERNEL32, the C runtime, ole32, MFPlat and mfsensorgroup. Nothing
# is delay-loaded, nothing is looked up by name at run time, and nothing is
# imported that opens a file or reads an environment variable (with no
# advapi32, there is no registry call at all).
# Run with -DOBJDUMP=<objdump> -DEXECUTABLE=<exe>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
quillmere_read_imports(${EXECUTABLE})
quillmere_expect_imports("the executable" ANY_C_RUNTIME
  kernel32.dll mfplat.dll mfsensorgroup.dll msvcrt.dll ole32.dll)
set(forbidden
  LoadLibraryA LoadLibraryW LoadLibraryExA LoadLibraryExW GetProcAddress
  CreateFileA CreateFileW CreateFile2 OpenFile
  fopen _wfopen _fsopen _wfsopen _open _wopen _sopen _wsopen
  GetEnvironmentVariableA GetEnvironmentVariableW ExpandEnvironmentStringsA
  ExpandEnvironmentStringsW getenv _wgetenv getenv_s _wgetenv_s _dupenv_s _wdupenv_s)
quillmere_expect_not_imported("the executable" ${forbidden})
message(STATUS "imports: [${imported}]")
