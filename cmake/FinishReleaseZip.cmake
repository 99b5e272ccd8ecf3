# CPack runs this after it has made the release zip (CPACK_POST_BUILD_SCRIPTS),
# while the zip and the folder it was made from are still in CPack's staging
# area. Where the environment names a certificate, the folder's programs and
# libraries are signed first (cmake/sign_release.py). CPack's zip takes each
# file's times and owner from the disk, and its dates in the builder's time
# zone, so it is made again here from the same folder, the same way every
# time; the MSI is made from that folder too (cmake/ReleaseMsi.cmake) and
# signed in turn, and then SHA256SUMS is written beside where CPack puts the
# zip.

# A release that fails part-way leaves none of its files in the folder, nor
# an earlier one's SHA256SUMS: nothing there to ship by mistake.
function(quillmere_release_failed text)
  file(REMOVE ${zip} ${CPACK_PACKAGE_DIRECTORY}/${CPACK_QUILLMERE_MSI_NAME}
    ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
  message(FATAL_ERROR "${text}")
endfunction()

function(quillmere_sign what path)
  execute_process(
    COMMAND ${CPACK_QUILLMERE_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sign_release.py
            ${what} ${path} ${CPACK_QUILLMERE_SOURCE_DIR}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    quillmere_release_failed("could not sign ${path}")
  endif()
endfunction()

# The Node and Python packages take the signed files, so that a package
# built after a signed release carries them (the build copies its own in
# again when they change).
function(quillmere_stage_signed_files folder)
  set(HOST ${folder}/Quillmere.exe)
  foreach(pair DOCTOR=QuillmereDoctor.exe FEED=QuillmereFeed.exe
      FEED_SOURCE=QuillmereFeedSource.dll TEST_PATTERN=QuillmereTestPattern.dll)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 variable)
    list(GET pair 1 name)
    set(${variable})
    if(EXISTS ${folder}/${name})
      set(${variable} ${folder}/${name})
    endif()
  endforeach()
  set(LICENSE ${folder}/LICENSE)
  set(NODE ${CPACK_QUILLMERE_NODE_PACKAGE})
  set(PYTHON ${CPACK_QUILLMERE_PYTHON_PACKAGE})
  include(${CPACK_QUILLMERE_SOURCE_DIR}/bindings/stage_executables.cmake)
endfunction()

set(sums "")
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  if(NOT zip MATCHES "\\.zip$")
    continue()  # another generator's package, asked for on the command line
  endif()
  if(NOT CPACK_QUILLMERE_PYTHON)
    quillmere_release_failed("Python 3 is needed to make the release zip")
  endif()
  quillmere_sign(files ${CPACK_TEMPORARY_DIRECTORY})
  if(DEFINED ENV{QUILLMERE_SIGNING_PFX} AND NOT "$ENV{QUILLMERE_SIGNING_PFX}" STREQUAL "")
    quillmere_stage_signed_files(${CPACK_TEMPORARY_DIRECTORY})
  endif()
  execute_process(
    COMMAND ${CPACK_QUILLMERE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py
            ${CPACK_TEMPORARY_DIRECTORY} ${zip} ${CPACK_QUILLMERE_SOURCE_DIR}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    quillmere_release_failed("could not make ${zip} again")
  endif()
  get_filename_component(name ${zip} NAME)
  file(SHA256 ${zip} sum)
  string(APPEND sums "${sum}  ${name}\n")

  set(msi ${CPACK_PACKAGE_DIRECTORY}/${CPACK_QUILLMERE_MSI_NAME})
  if(NOT CPACK_QUILLMERE_MAKES_MSI)
    file(REMOVE ${msi})  # none of an earlier build's beside this zip
    continue()
  endif()
  execute_process(
    COMMAND ${CPACK_QUILLMERE_MSI_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/release_msi.py
            ${CPACK_QUILLMERE_WIXL} ${CPACK_TEMPORARY_DIRECTORY} ${msi} ${CPACK_QUILLMERE_VERSION}
            ${CPACK_QUILLMERE_SOURCE_DIR} ${CPACK_QUILLMERE_MSI_CLASSES}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    quillmere_release_failed("could not make ${msi}")
  endif()
  quillmere_sign(package ${msi})
  file(SHA256 ${msi} sum)
  string(APPEND sums "${sum}  ${CPACK_QUILLMERE_MSI_NAME}\n")
endforeach()
if(sums)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
endif()
