# Makes the release zip with CPack, as a release would, and checks that it
# holds exactly the host, the doctor, the README and the licence, the
# executables byte for byte the ones that were built.
# Run with -DCPACK=<cpack> -DBUILD_DIR=<dir> -DEXECUTABLE=<exe> -DDOCTOR=<exe>
# -DNAME=<package name> -DSOURCE_DIR=<dir>.
execute_process(COMMAND ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
set(zip ${BUILD_DIR}/${NAME}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "no ${zip}")
endif()

set(unpacked ${BUILD_DIR}/release-check)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
file(GLOB_RECURSE entries RELATIVE ${unpacked} ${unpacked}/*)
list(SORT entries)
set(expected ${NAME}/LICENSE ${NAME}/Quillmere.exe ${NAME}/QuillmereDoctor.exe ${NAME}/README.md)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the zip holds [${entries}], expected [${expected}]")
endif()
foreach(pair "Quillmere.exe;${EXECUTABLE}" "QuillmereDoctor.exe;${DOCTOR}"
             "README.md;${SOURCE_DIR}/README.md"
             "LICENSE;${SOURCE_DIR}/LICENSE")
  list(GET pair 0 entry)
  list(GET pair 1 original)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${unpacked}/${NAME}/${entry} ${original}
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${entry} in the zip differs from ${original}")
  endif()
endforeach()
file(REMOVE_RECURSE ${unpacked})
message(STATUS "${zip}: ${entries}")
