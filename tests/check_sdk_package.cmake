# Builds a user's project of its own (tests/sdk_package) against the release
# as installed (what the zip holds), through find_package(Quillmere) and
# nothing else; checks that the program binds only the system's DLLs; then
# runs it under Wine with only the feed host beside it (and the stand-in
# camera service, which on Windows is the system's).
# Run with -DBUILD_DIR= -DPROJECT= -DTOOLCHAIN= -DGENERATOR= -DMAKE_PROGRAM=
#          -DOBJDUMP= -DWORK= -DFEED_HOST=<QuillmereFeed.exe> -DCAMERA_SERVICE=<mfsensorgroup.dll>
#          -DRUN=<the command that runs a Windows program, its words joined by |>.
include(${CMAKE_CURRENT_LIST_DIR}/ImportTable.cmake)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/release
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot install into ${WORK}/release")
endif()
# The build's toolchain keeps find_package inside the MinGW-w64 sysroot, as
# cross toolchains do; a Windows user's CMake has no such root, so the
# prefix search is let out of it here to look where theirs would.
file(WRITE ${WORK}/toolchain.cmake
  "include(${TOOLCHAIN})\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT} -B ${WORK}/build -G ${GENERATOR}
          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${WORK}/toolchain.cmake
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${WORK}/release
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the user's project does not configure against the release:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the user's project does not build against the release:\n${output}")
endif()
set(program ${WORK}/run/user_app.exe)
file(MAKE_DIRECTORY ${WORK}/run)
file(COPY ${WORK}/build/user_app.exe ${FEED_HOST} ${CAMERA_SERVICE} DESTINATION ${WORK}/run)
quillmere_read_imports(${program})
quillmere_expect_imports("a program built with find_package(Quillmere)" ANY_C_RUNTIME kernel32.dll msvcrt.dll)

string(REPLACE "|" ";" RUN "${RUN}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env STANDIN_CAMERAS=Z:${WORK}/run/cameras
                        STANDIN_JOURNAL=Z:${WORK}/run/journal ${RUN} ${program}
  WORKING_DIRECTORY ${WORK}/run TIMEOUT 120
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "^camera in slot {[0-9A-F-]+}\r?\nsent [1-9][0-9]* frames; the feed host exited 0\r?\n$")
  message(FATAL_ERROR "the user's program did not run as it should (${result}):\n${output}\n${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "built with find_package(Quillmere) and ran: ${output}")
