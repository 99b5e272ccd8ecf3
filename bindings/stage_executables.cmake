# Copies the build's executables and the licence into the two packages'
# folders, where `npm pack` and the wheel build pick them up. A doctor or
# feed host the build no longer has is removed, so that no stale one ships.
#   cmake -DHOST=<exe> -DDOCTOR=<exe or empty> -DFEED=<exe or empty> -DLICENSE=<file>
#         -DNODE=<package folder> -DPYTHON=<package folder> -P stage_executables.cmake
foreach(folder ${NODE}/bin ${PYTHON}/src/quillmere/bin)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${HOST} ${folder}/Quillmere.exe ONLY_IF_DIFFERENT)
  if(DOCTOR)
    file(COPY_FILE ${DOCTOR} ${folder}/QuillmereDoctor.exe ONLY_IF_DIFFERENT)
  else()
    file(REMOVE ${folder}/QuillmereDoctor.exe)
  endif()
  if(FEED)
    file(COPY_FILE ${FEED} ${folder}/QuillmereFeed.exe ONLY_IF_DIFFERENT)
  else()
    file(REMOVE ${folder}/QuillmereFeed.exe)
  endif()
endforeach()
foreach(folder ${NODE} ${PYTHON})
  file(COPY_FILE ${LICENSE} ${folder}/LICENSE ONLY_IF_DIFFERENT)
endforeach()
