# The Visual Studio configuration's first check, which no build here reaches:
# runs it for the Windows SDK version given. Run with -DVERSION=<version>.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/WindowsSdk.cmake)
quillmere_require_windows_sdk("${VERSION}")
