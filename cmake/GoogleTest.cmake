# GoogleTest, built for the target. Debian's googletest package puts its
# sources in /usr/src/googletest; elsewhere (Visual Studio) a pinned release
# is fetched with git at configure time, unless QUILLMERE_GOOGLETEST_SOURCE
# (or CMake's own FETCHCONTENT_SOURCE_DIR_GOOGLETEST) names a local copy.
set(default_source /usr/src/googletest)
set(QUILLMERE_GOOGLETEST_SOURCE ${default_source} CACHE PATH "GoogleTest sources to build")
if(NOT EXISTS ${QUILLMERE_GOOGLETEST_SOURCE}/CMakeLists.txt
   AND NOT QUILLMERE_GOOGLETEST_SOURCE STREQUAL default_source)
  message(FATAL_ERROR "QUILLMERE_GOOGLETEST_SOURCE is ${QUILLMERE_GOOGLETEST_SOURCE}, "
    "which holds no GoogleTest sources (no CMakeLists.txt)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Windows threads serve GoogleTest on this target.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)

if(EXISTS ${QUILLMERE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  add_subdirectory(${QUILLMERE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  include(FetchContent)
  FetchContent_Declare(googletest
    GIT_REPOSITORY https://github.com/google/googletest.git
    GIT_TAG 58d77fa8070e8cec2dc1ed015d66b454c8d78850) # release-1.12.1
  FetchContent_MakeAvailable(googletest)
endif()
# Its warnings are not the project's to fix.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
