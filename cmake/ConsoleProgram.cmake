# quillmere_console_program(<target> <description>): builds one of the
# console programs we ship as all of them are built: the version resource
# and manifest, hardening, C++17, and under MinGW-w64 the wide entry point
# (wmain) with the C and C++ runtimes linked in and the symbols stripped, so
# that it imports nothing beyond the operating system's own DLLs. (Visual
# Studio links its runtime statically for every target.)
function(quillmere_console_program target description)
  quillmere_version_resource(${target} "${description}")
  quillmere_harden(${target})
  target_compile_features(${target} PRIVATE cxx_std_17)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode -static -s)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  endif()
endfunction()
