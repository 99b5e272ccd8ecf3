# Copies built files into a folder that tests run from, as a target of its
# own. Each copy is made again whenever its file is built again, not only
# when a test program links, so that a change to one file alone is what
# the tests run; a build with nothing new copies nothing.
#   quillmere_test_layout(<target> <folder> <subfolder>:<file name>:<built target>...)
function(quillmere_test_layout name folder)
  set(files)
  foreach(entry IN LISTS ARGN)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 subfolder)
    list(GET entry 1 file)
    list(GET entry 2 target)
    set(copy ${folder}/${subfolder}/${file})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${subfolder}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${copy}
      DEPENDS ${target}
      VERBATIM)
    list(APPEND files ${copy})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${files})
endfunction()
