# Builds the feed example from the release's sdk/ alone, as an embedder
# would: the installed tree (what the zip holds) copied out, nothing else on
# the include path, every warning an error; then checks that the program
# binds only the system's DLLs.
# The README's own C++ lines for the client are compiled against it too,
# with the same warnings.
# Run with -DBUILD_DIR=<dir> -DCXX=<MinGW-w64 g++> -DOBJDUMP=<objdump> -DWORK=<dir>
# -DREADME=<README.md>.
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

# The README's snippet: the code block that makes a quillmere::FeedCamera,
# as the body of a function given the frame it sends.
file(READ ${README} readme)
string(FIND "${readme}" "quillmere::FeedCamera camera;" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the README has no C++ lines for the feed's client")
endif()
string(SUBSTRING "${readme}" 0 ${at} before)
string(FIND "${before}" "```cpp\n" opening REVERSE)
math(EXPR opening "${opening} + 7")
string(SUBSTRING "${readme}" ${opening} -1 rest)
string(FIND "${rest}" "```" closing)
string(SUBSTRING "${rest}" 0 ${closing} snippet)
file(WRITE ${WORK}/readme_snippet.cpp
  "#include \"quillmere/FeedCamera.h\"\nvoid Snippet(const void* frame) {\n${snippet}}\n")
execute_process(
  COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -c -I ${WORK}/sdk/include
          ${WORK}/readme_snippet.cpp -o ${WORK}/readme_snippet.o
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's C++ lines for the client do not compile cleanly:\n${snippet}\n${output}")
endif()

quillmere_read_imports(${program})
quillmere_expect_imports("a program built from sdk/" ANY_C_RUNTIME kernel32.dll msvcrt.dll)
file(REMOVE_RECURSE ${WORK})
message(STATUS "built from sdk/ alone; imports: [${imported}]")
