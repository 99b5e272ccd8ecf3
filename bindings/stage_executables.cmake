# Copies the build's executables, the two media sources an app's installer
# registers, and the licence into the two packages' folders, where
# `npm pack` and the wheel build pick them up. A file the build no longer
# has is removed, so that no stale one ships.
#   cmake -DHOST=<exe> -DDOCTOR=<exe or empty> -DFEED=<exe or empty>
#         -DFEED_SOURCE=<dll or empty> -DTEST_PATTERN=<dll or empty> -DLICENSE=<file>
#         -DNODE=<package folder> -DPYTHON=<package folder> -P stage_executables.cmake
foreach(folder ${NODE}/bin ${PYTHON}/src/quillmere/bin)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${HOST} ${folder}/Quillmere.exe ONLY_IF_DIFFERENT)
  foreach(pair DOCTOR=QuillmereDoctor.exe FEED=QuillmereFeed.exe
      FEED_SOURCE=QuillmereFeedSource.dll TEST_PATTERN=QuillmereTestPattern.dll)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 variable)
    list(GET pair 1 name)
    if(${variable})
      file(COPY_FILE ${${variable}} ${folder}/${name} ONLY_IF_DIFFERENT)
    else()
      file(REMOVE ${folder}/${name})
    endif()
  endforeach()
endforeach()
foreach(folder ${NODE} ${PYTHON})
  file(COPY_FILE ${LICENSE} ${folder}/LICENSE ONLY_IF_DIFFERENT)
endforeach()
