# Checks that the reference controller, which the release zip ships for
# Windows users to run as it is, binds only KERNEL32 and the C runtime every
# Windows has: its C++ runtime is linked in, so it needs no redistributable,
# and nothing is delay-loaded.
# Run with -DOBJDUMP=<objdump> -DEXECUTABLE=<exe>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
quillmere_read_imports(${EXECUTABLE})
quillmere_expect_imports("the reference controller" ANY_C_RUNTIME kernel32.dll msvcrt.dll)
quillmere_expect_not_imported("the reference controller")
message(STATUS "imports: [${imported}]")
