# quillmere_harden(<target>): builds a shipped executable or DLL with the
# protections Windows expects, and the same bytes from any build folder.
#
# MinGW-w64's linker leaves some of what the platform's own linker sets by
# default for x64: terminal-server awareness, and a subsystem and OS version
# of 6.0 (it writes 5.2 and 4.0). It also stamps the link time into the
# header, and so into the checksum, unless told not to. A DLL takes
# the same flags but terminal-server awareness, which only an executable's
# header carries.
function(quillmere_harden target)
  get_target_property(type ${target} TYPE)
  set(own_sources $<COMPILE_LANGUAGE:C,CXX>)
  if(MINGW)
    target_link_options(${target} PRIVATE
      LINKER:--no-insert-timestamp
      LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat
      LINKER:--major-subsystem-version,6 LINKER:--minor-subsystem-version,0
      LINKER:--major-os-version,6 LINKER:--minor-os-version,0)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:--tsaware)
    endif()
    # No build or source folder in the bytes, should a path reach them.
    target_compile_options(${target} PRIVATE
      $<${own_sources}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
      $<${own_sources}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>)
  elseif(MSVC)
    # Control-flow guard and shadow-stack compatibility; /Brepro puts a hash
    # of the contents where the link time would be.
    target_compile_options(${target} PRIVATE $<${own_sources}:/guard:cf> $<${own_sources}:/Brepro>)
    target_link_options(${target} PRIVATE /guard:cf /CETCOMPAT /Brepro)
  endif()
endfunction()
