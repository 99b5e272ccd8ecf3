# The release's Windows Installer package, Quillmere-<version>-x64.msi, made
# beside the zip from the same folder by cmake/FinishReleaseZip.cmake with
# wixl (Debian's wixl package) and Python with olefile (python3-olefile),
# by cmake/release_msi.py. Where either is missing (a Visual Studio build,
# say) the release is the zip alone.
find_program(QUILLMERE_WIXL wixl)
# Debian's own Python, which has olefile; not whichever is first on PATH.
find_program(QUILLMERE_MSI_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(QUILLMERE_MSI_PYTHON)
  execute_process(COMMAND ${QUILLMERE_MSI_PYTHON} -c "import olefile"
    RESULT_VARIABLE no_olefile OUTPUT_QUIET ERROR_QUIET)
  if(no_olefile)
    set(QUILLMERE_MSI_PYTHON "")
  endif()
endif()
set(QUILLMERE_MSI_NAME "Quillmere-${PROJECT_VERSION}-x64.msi")
if(QUILLMERE_WIXL AND QUILLMERE_MSI_PYTHON)
  set(QUILLMERE_MAKES_MSI ON)
else()
  set(QUILLMERE_MAKES_MSI OFF)
  message(STATUS "No ${QUILLMERE_MSI_NAME}: it needs wixl and python3-olefile")
endif()

# The classes each media source serves, read from the strings its
# DllRegisterServer registers, so that the package writes the same keys.
function(quillmere_source_classes variable dll source count)
  file(STRINGS ${source} lines REGEX "L\"\\{[0-9A-Fa-f-]+\\}\"")
  string(REGEX MATCHALL "\\{[0-9A-Fa-f-]+\\}" clsids "${lines}")
  list(LENGTH clsids found)
  if(NOT found EQUAL count)
    message(FATAL_ERROR "expected ${count} CLSID strings in ${source}, found ${found}: [${clsids}]")
  endif()
  list(JOIN clsids "," clsids)
  set(${variable} ${${variable}} "${dll}=${clsids}" PARENT_SCOPE)
endfunction()
set(QUILLMERE_MSI_CLASSES)
quillmere_source_classes(QUILLMERE_MSI_CLASSES QuillmereTestPattern.dll
  ${PROJECT_SOURCE_DIR}/examples/testpattern/TestPatternClsid.h 1)
quillmere_source_classes(QUILLMERE_MSI_CLASSES QuillmereFeedSource.dll
  ${PROJECT_SOURCE_DIR}/src/feed/FeedSlots.cpp 8)

set(CPACK_QUILLMERE_WIXL ${QUILLMERE_WIXL})
set(CPACK_QUILLMERE_MSI_PYTHON ${QUILLMERE_MSI_PYTHON})
set(CPACK_QUILLMERE_MAKES_MSI ${QUILLMERE_MAKES_MSI})
set(CPACK_QUILLMERE_MSI_NAME ${QUILLMERE_MSI_NAME})
set(CPACK_QUILLMERE_MSI_CLASSES ${QUILLMERE_MSI_CLASSES})
set(CPACK_QUILLMERE_VERSION ${PROJECT_VERSION})
