# quillmere_native_code(<target>... [CRT_PRINTF]): compiles our own native
# code as it is written: every warning, and status codes throughout, so no
# exceptions and no run-time type information. CRT_PRINTF: with the C
# runtime's own printf family rather than MinGW-w64's, which keeps the
# executables small.
function(quillmere_native_code)
  cmake_parse_arguments(PARSE_ARGV 0 arg "CRT_PRINTF" "" "")
  foreach(target IN LISTS arg_UNPARSED_ARGUMENTS)
    if(MINGW)
      if(arg_CRT_PRINTF)
        target_compile_definitions(${target} PRIVATE __USE_MINGW_ANSI_STDIO=0)
      endif()
      target_compile_options(${target} PRIVATE -Wall -Wextra -fno-exceptions -fno-rtti)
    elseif(MSVC)
      target_compile_options(${target} PRIVATE /W4)
    endif()
  endforeach()
endfunction()
