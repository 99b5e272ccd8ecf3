# Style, static and documentation checks as tests, so that CI fails on a
# finding: every C and C++ source must be as .clang-format has it, and
# clang-tidy (with the checks of .clang-tidy) must find nothing in the host's,
# the doctor's, the live-source library's and the feed's own sources.
find_program(QUILLMERE_CLANG_FORMAT NAMES clang-format-14 clang-format)
find_program(QUILLMERE_CLANG_TIDY clang-tidy)
find_program(QUILLMERE_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)

# Globbed at configure time, which every command in scripts/ runs first, so
# that a build with nothing new prints nothing.
file(GLOB_RECURSE formatted
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.c ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h
  ${PROJECT_SOURCE_DIR}/examples/*.cpp
  ${PROJECT_SOURCE_DIR}/examples/*.h)
# Each major version of clang-format lays the same style out a little
# differently: the sources are as version 14 has them, and only it checks.
set(QUILLMERE_CLANG_FORMAT_MAJOR 14)
if(QUILLMERE_CLANG_FORMAT)
  execute_process(COMMAND ${QUILLMERE_CLANG_FORMAT} --version OUTPUT_VARIABLE format_version)
  string(REGEX MATCH "version ([0-9]+)" format_version "${format_version}")
  if(CMAKE_MATCH_1 STREQUAL QUILLMERE_CLANG_FORMAT_MAJOR)
    add_test(NAME format COMMAND ${QUILLMERE_CLANG_FORMAT} --dry-run --Werror ${formatted})
  else()
    set(skip "the sources are formatted with clang-format ${QUILLMERE_CLANG_FORMAT_MAJOR}")
    add_test(NAME format COMMAND ${CMAKE_COMMAND} -E echo
             "${skip}; ${QUILLMERE_CLANG_FORMAT} is version ${CMAKE_MATCH_1}")
    set_tests_properties(format PROPERTIES SKIP_REGULAR_EXPRESSION "${skip}")
  endif()
endif()

# Under MinGW-w64 the compile commands are the cross compiler's; clang reads
# them for the same target.
if(QUILLMERE_CLANG_TIDY AND QUILLMERE_RUN_CLANG_TIDY AND Python3_Interpreter_FOUND AND MINGW
   AND CMAKE_EXPORT_COMPILE_COMMANDS)
  file(GLOB host_sources
    ${PROJECT_SOURCE_DIR}/src/host/*.cpp ${PROJECT_SOURCE_DIR}/src/camera/*.cpp
    ${PROJECT_SOURCE_DIR}/src/doctor/*.cpp ${PROJECT_SOURCE_DIR}/src/livesource/*.cpp
    ${PROJECT_SOURCE_DIR}/src/feed/*.cpp ${PROJECT_SOURCE_DIR}/src/feed/host/*.cpp
    ${PROJECT_SOURCE_DIR}/src/feed/source/*.cpp)
  # Clang does not find the cross compiler's C++ library by itself.
  set(cxx_library_includes)
  foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(folder MATCHES "/c\\+\\+")
      list(APPEND cxx_library_includes -extra-arg=-isystem${folder})
    endif()
  endforeach()
  # One clang-tidy a file, as many at once as there are cores to run them.
  add_test(NAME tidy
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/run_tidy.py
            ${QUILLMERE_RUN_CLANG_TIDY} ${QUILLMERE_CLANG_TIDY} ${PROJECT_BINARY_DIR}
            -extra-arg=--target=x86_64-w64-mingw32 ${cxx_library_includes} -- ${host_sources})
  set_tests_properties(tidy PROPERTIES TIMEOUT 600)
endif()

# The documentation: every relative link and #anchor in README.md, docs/
# and the packages' READMEs resolves, and the README shows the command CI
# runs. The second test holds the checker itself to its cases.
if(Python3_Interpreter_FOUND)
  add_test(NAME doc_links
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_doc_links.py ${PROJECT_SOURCE_DIR})
  add_test(NAME doc_links_checker
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/doc_links_test.py)
endif()
