# Runs the cross-built test programs under Wine, in a prefix inside the build
# tree so that no test touches the home folder.
#
# Wine prefers a stand-in DLL beside the executable to its own only when
# WINEDLLOVERRIDES says n,b for it, and a child process takes that setting
# from the Wine process that started it, not from the environment block it
# was given. So it is set here for every test program, and each host layout
# decides by the DLLs it holds which of them are stood in.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QUILLMERE_WINE NAMES wine64 wine HINTS /usr/lib/wine REQUIRED)
find_program(QUILLMERE_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine REQUIRED)
set(QUILLMERE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH
  "Wine prefix the tests run in (another build may share one, and its server)")
# The doctor's tests change the system they run on, so they get a prefix of
# their own.
set(QUILLMERE_DOCTOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-doctor)
set(QUILLMERE_WINE_ENVIRONMENT
  WINEPREFIX=${QUILLMERE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=ole32,mfplat,mfsensorgroup=n,b)

# Every Windows process needs the page at 0x7ffe0000 for the system's shared
# data. Debian's Wine has no preloader to keep it free, and wine64 is loaded
# at 0x7d000000 with its heap starting anywhere in the gigabyte above: about
# one start in eight thousand finds its heap on that page and exits with
# status 1, silent under WINEDEBUG=-all (CreateProcess in a Wine program then
# fails too). Without address randomisation the heap starts just above
# wine64, every time. Whatever a test command starts inherits the setting,
# so each command that leads to Wine begins with this.
find_program(QUILLMERE_SETARCH setarch REQUIRED)
set(QUILLMERE_WINE_LAYOUT ${QUILLMERE_SETARCH} --addr-no-randomize)
# Put after the environment, before whatever uses the prefix: a test started
# in a prefix that is not booted fails at once, saying so, rather than hang.
set(QUILLMERE_IN_BOOTED_PREFIX
  ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_in_booted_prefix.py)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${QUILLMERE_WINE_LAYOUT} env ${QUILLMERE_WINE_ENVIRONMENT} ${QUILLMERE_IN_BOOTED_PREFIX} ${QUILLMERE_WINE})
