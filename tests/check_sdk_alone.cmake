# Builds the feed example from the release's sdk/ alone, as an embedder
# would: the installed tree (what the zip holds) copied out, nothing else on
# the include path, every warning an error; then checks that the program
# binds only the system's DLLs.
# Run with -DBUILD_DIR=<dir> -DCXX=<MinGW-w64 g++> -DOBJDUMP=<objdump> -DWORK=<dir>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/installed
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot install into ${WORK}/installed")
endif()
file(COPY ${WORK}/installed/sdk DESTINATION ${WORK})
file(GLOB sources ${WORK}/sdk/src/*.cpp)
set(program ${WORK}/QuillmereFeedExample.exe)
execute_process(
  COMMAND ${CXX} -std=c++17 -O2 -Wall -Wextra -Werror -municode -static -I ${WORK}/sdk/include
          ${WORK}/sdk/example/FeedExample.cpp ${sources} -o ${program}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the example does not build from sdk/ alone:\n${output}")
endif()
quillmere_read_imports(${program})
quillmere_expect_imports("a program built from sdk/" ANY_C_RUNTIME kernel32.dll msvcrt.dll)
file(REMOVE_RECURSE ${WORK})
message(STATUS "built from sdk/ alone; imports: [${imported}]")
