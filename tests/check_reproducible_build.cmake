# Builds the release a second time from the same sources, clean, in a folder
# of another name and depth, and checks that the release zip, each file in
# it, the MSI (with -DMSI=<msi name>) and SHA256SUMS are the same bytes as
# this build's.
# Run with -DSOURCE_DIR=<dir> -DFIRST=<this build> -DSECOND=<folder to build in>
# -DGENERATOR=<generator> -DCPACK=<cpack> -DNAME=<package name> [-DMSI=<msi name>]
# [-DPLATFORM=<platform>] [-DSYSTEM_VERSION=<Windows SDK>] [-DTOOLCHAIN=<file>]
# [-DBUILD_TYPE=<type>] [-DCONFIG=<configuration>].
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${output}")
  endif()
endfunction()

# The examples hold the reference controller, which the release ships.
set(options -G ${GENERATOR} -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_EXAMPLES=ON)
if(PLATFORM)
  list(APPEND options -A ${PLATFORM})
endif()
if(SYSTEM_VERSION)
  list(APPEND options -DCMAKE_SYSTEM_VERSION=${SYSTEM_VERSION})
endif()
if(TOOLCHAIN)
  list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(BUILD_TYPE)
  list(APPEND options -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
if(CONFIG)
  set(build_configuration --config ${CONFIG})
  set(package_configuration -C ${CONFIG})
endif()

file(REMOVE_RECURSE ${SECOND})
run("configuring ${SECOND}" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SECOND} ${options})
run("building ${SECOND}" ${CMAKE_COMMAND} --build ${SECOND} ${build_configuration})
# Packed at least 2 s apart (the resolution of a cabinet's dates), so that
# any time of packing that reached the zip or the MSI would differ.
set(pause 0)
foreach(build ${FIRST} ${SECOND})
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep ${pause})
  set(pause 3)
  run("cpack in ${build}" ${CMAKE_COMMAND} -E env --unset=QUILLMERE_SIGNING_PFX
      --unset=QUILLMERE_TIMESTAMP_URL ${CPACK} -G ZIP --config ${build}/CPackConfig.cmake
      ${package_configuration} WORKING_DIRECTORY ${build})
  file(REMOVE_RECURSE ${build}/reproducibility-check)
  file(MAKE_DIRECTORY ${build}/reproducibility-check)
  run("unpacking the zip in ${build}" ${CMAKE_COMMAND} -E tar xf ${build}/${NAME}.zip
      WORKING_DIRECTORY ${build}/reproducibility-check)
endforeach()

# Entry by entry first, to name what differs.
file(GLOB_RECURSE entries RELATIVE ${FIRST}/reproducibility-check
  ${FIRST}/reproducibility-check/*)
file(GLOB_RECURSE second_entries RELATIVE ${SECOND}/reproducibility-check
  ${SECOND}/reproducibility-check/*)
list(SORT entries)
list(SORT second_entries)
if(NOT entries STREQUAL second_entries)
  message(FATAL_ERROR "the zips hold [${entries}] and [${second_entries}]")
endif()
set(compared ${entries})
list(TRANSFORM compared PREPEND reproducibility-check/)
list(APPEND compared ${NAME}.zip ${MSI} SHA256SUMS)
foreach(file IN LISTS compared)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FIRST}/${file} ${SECOND}/${file}
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${file} differs between ${FIRST} and ${SECOND}")
  endif()
endforeach()

file(REMOVE_RECURSE ${FIRST}/reproducibility-check ${SECOND})
file(SHA256 ${FIRST}/${NAME}.zip sum)
message(STATUS "two builds, the same bytes: ${entries}, ${NAME}.zip (SHA-256 ${sum}), ${MSI}, SHA256SUMS")
