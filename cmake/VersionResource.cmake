# quillmere_version_resource(<target> <description>): gives the target's
# executable a version resource with the project's version, so that Windows
# shows it in the file's properties.
function(quillmere_version_resource target description)
  set(QUILLMERE_FILE_DESCRIPTION "${description}")
  set(QUILLMERE_INTERNAL_NAME "${target}")
  set(QUILLMERE_ORIGINAL_FILENAME "${target}.exe")
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/host/Quillmere.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()
