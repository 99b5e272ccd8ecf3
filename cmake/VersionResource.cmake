# quillmere_version_resource(<target> <description>): gives the target's
# executable or DLL a version resource with the project's version, so that
# Windows shows it in the file's properties. An executable also gets the
# application manifest (src/host/Quillmere.manifest) as its RT_MANIFEST
# resource 1; a DLL gets none.
function(quillmere_version_resource target description)
  get_target_property(type ${target} TYPE)
  set(QUILLMERE_FILE_DESCRIPTION "${description}")
  set(QUILLMERE_INTERNAL_NAME "${target}")
  set(manifest ${PROJECT_SOURCE_DIR}/src/host/Quillmere.manifest)
  # The file's name as built (OUTPUT_NAME, PREFIX), filled in at generation.
  set(QUILLMERE_ORIGINAL_FILENAME "$<TARGET_FILE_NAME:${target}>")
  if(type STREQUAL "EXECUTABLE")
    set(QUILLMERE_FILE_TYPE VFT_APP)
    set(QUILLMERE_MANIFEST_RESOURCE "1 24 \"${manifest}\"")
  else()
    set(QUILLMERE_FILE_TYPE VFT_DLL)
    set(QUILLMERE_MANIFEST_RESOURCE "")
  endif()
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/host/Quillmere.rc.in ${resource}.in @ONLY)
  file(GENERATE OUTPUT ${resource} INPUT ${resource}.in)
  target_sources(${target} PRIVATE ${resource})
  set_source_files_properties(${resource} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${manifest})
  if(MSVC)
    # The resource carries the manifest; one from the linker would be a
    # second RT_MANIFEST 1.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
