# Makes the release zip with CPack, as a release would, and checks that it
# holds exactly the files it should, in order of name, each byte for byte
# the one that was built; that SHA256SUMS beside it is its checksum; and that
# its bytes follow SOURCE_DATE_EPOCH and not the builder's time zone. With
# -DMSI=<name>, the MSI beside it too: its checksum in SHA256SUMS, the same
# files, byte for byte, and its bytes dated as the zip's (msiextract, from
# msitools, reads it back).
# Run with -DCPACK=<cpack> -DBUILD_DIR=<dir> -DNAME=<package name>
# -DFILES=<entry>=<original>|... [-DCONFIG=<configuration>]
# [-DMSI=<msi name> -DMSIEXTRACT=<msiextract>].
if(CONFIG)
  set(configuration -C ${CONFIG})
endif()

# Makes the zip into <folder> with the environment given, and returns its path.
# Unsigned, whatever the builder's environment holds: the files are the
# build's own.
function(make_zip folder zip_variable)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=QUILLMERE_SIGNING_PFX --unset=QUILLMERE_TIMESTAMP_URL ${ARGN}
            ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake ${configuration} -B ${folder}
    WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${output}")
  endif()
  set(zip ${folder}/${NAME}.zip)
  if(NOT EXISTS ${zip})
    message(FATAL_ERROR "no ${zip}")
  endif()
  set(${zip_variable} ${zip} PARENT_SCOPE)
endfunction()

function(expect_same first second what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second}
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${what}: ${first} and ${second} differ")
  endif()
endfunction()

make_zip(${BUILD_DIR} zip)

file(SHA256 ${zip} sum)
set(expected_sums "${sum}  ${NAME}.zip\n")
if(MSI)
  set(msi ${BUILD_DIR}/${MSI})
  if(NOT EXISTS ${msi})
    message(FATAL_ERROR "no ${msi} beside the zip")
  endif()
  file(SHA256 ${msi} msi_sum)
  string(APPEND expected_sums "${msi_sum}  ${MSI}\n")
endif()
file(READ ${BUILD_DIR}/SHA256SUMS sums)
if(NOT sums STREQUAL expected_sums)
  message(FATAL_ERROR "SHA256SUMS holds [${sums}], expected [${expected_sums}]")
endif()

string(REPLACE "|" ";" files "${FILES}")
set(expected)
foreach(file IN LISTS files)
  string(REGEX REPLACE "=.*" "" entry "${file}")
  list(APPEND expected ${NAME}/${entry})
endforeach()
list(SORT expected)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" entries "${listing}")
if(NOT result EQUAL 0 OR NOT entries STREQUAL expected)
  message(FATAL_ERROR "the zip holds [${entries}], expected [${expected}] in that order")
endif()

set(check ${BUILD_DIR}/release-check)
file(REMOVE_RECURSE ${check})
file(MAKE_DIRECTORY ${check}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${check}/unpacked
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
foreach(file IN LISTS files)
  string(REGEX MATCH "^([^=]+)=(.*)$" pair "${file}")
  expect_same(${check}/unpacked/${NAME}/${CMAKE_MATCH_1} ${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
endforeach()

# The MSI installs the same files under one folder, Quillmere.
if(MSI)
  file(MAKE_DIRECTORY ${check}/msi)
  execute_process(COMMAND ${MSIEXTRACT} -C ${check}/msi ${msi} RESULT_VARIABLE result
    OUTPUT_QUIET ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msiextract cannot read ${msi}: ${output}")
  endif()
  file(GLOB_RECURSE installed RELATIVE ${check}/msi/Quillmere ${check}/msi/*)
  list(SORT installed)
  set(entries_alone ${expected})
  list(TRANSFORM entries_alone REPLACE "^${NAME}/" "")
  if(NOT installed STREQUAL entries_alone)
    message(FATAL_ERROR "the MSI installs [${installed}], expected [${entries_alone}]")
  endif()
  foreach(file IN LISTS files)
    string(REGEX MATCH "^([^=]+)=(.*)$" pair "${file}")
    expect_same(${check}/msi/Quillmere/${CMAKE_MATCH_1} ${CMAKE_MATCH_2} "the MSI's ${CMAKE_MATCH_1}")
  endforeach()
endif()

# One date for every entry, the one asked for, whatever the time zone.
make_zip(${check}/utc release SOURCE_DATE_EPOCH=1700000000 TZ=UTC0)
make_zip(${check}/east release_east SOURCE_DATE_EPOCH=1700000000 TZ=JST-9)
make_zip(${check}/later release_later SOURCE_DATE_EPOCH=1700000002 TZ=UTC0)
expect_same(${release} ${release_east} "the zip made in another time zone")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${release} ${release_later}
  RESULT_VARIABLE different)
if(NOT different)
  message(FATAL_ERROR "the zip does not follow SOURCE_DATE_EPOCH")
endif()
if(MSI)
  expect_same(${check}/utc/${MSI} ${check}/east/${MSI} "the MSI made in another time zone")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${check}/utc/${MSI}
    ${check}/later/${MSI} RESULT_VARIABLE different)
  if(NOT different)
    message(FATAL_ERROR "the MSI does not follow SOURCE_DATE_EPOCH")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${CMAKE_COMMAND} -E tar tvf ${release}
  OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "14 Nov +2023" dates "${listing}")
list(LENGTH dates dated)
list(LENGTH expected count)
if(NOT dated EQUAL count)
  message(FATAL_ERROR "expected every entry dated 2023-11-14 22:13 UTC:\n${listing}")
endif()

file(REMOVE_RECURSE ${check})
message(STATUS "${zip}: ${entries}, SHA-256 ${sum}")
if(MSI)
  message(STATUS "${msi}: the same files, SHA-256 ${msi_sum}")
endif()
