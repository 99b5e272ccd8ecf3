# What the import checks share: a PE file's import table read through
# MinGW-w64's objdump, and the questions each check asks of it.
#   quillmere_read_imports(<file>): sets `dump` (objdump -p) and `imported`
#     (the imported DLLs, lower case, sorted) in the caller's scope.
#   quillmere_expect_imports(<what> [ANY_C_RUNTIME] <dll>...): exactly those
#     DLLs; with ANY_C_RUNTIME, the universal C runtime may stand in for
#     msvcrt.dll among them.
#   quillmere_expect_not_imported(<what> <function>...): none of them, and no
#     delay-loaded import at all.
function(quillmere_read_imports file)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${output}")
  set(dlls)
  foreach(entry IN LISTS names)
    string(REPLACE "DLL Name: " "" dll "${entry}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    list(APPEND dlls ${dll})
  endforeach()
  list(SORT dlls)
  set(dump "${output}" PARENT_SCOPE)
  set(imported "${dlls}" PARENT_SCOPE)
endfunction()

function(quillmere_expect_imports what)
  cmake_parse_arguments(PARSE_ARGV 1 expect "ANY_C_RUNTIME" "" "")
  set(required ${expect_UNPARSED_ARGUMENTS})
  list(SORT required)
  set(found ${imported})
  if(found STREQUAL required)
    return()
  endif()
  list(FIND required msvcrt.dll msvcrt)
  if(expect_ANY_C_RUNTIME AND msvcrt GREATER_EQUAL 0)
    # The universal C runtime in place of msvcrt is just as much the system's.
    list(FILTER found EXCLUDE REGEX "^(api-ms-win-crt-.*|ucrtbase)\\.dll$")
    list(REMOVE_ITEM required msvcrt.dll)
    if(found STREQUAL required)
      return()
    endif()
  endif()
  message(FATAL_ERROR "${what} imports [${imported}], expected [${expect_UNPARSED_ARGUMENTS}]")
endfunction()

function(quillmere_expect_not_imported what)
  if(NOT dump MATCHES "Entry d 0+ 0+ Delay Import Directory")
    message(FATAL_ERROR "${what} has delay-loaded imports")
  endif()
  foreach(function IN LISTS ARGN)
    if(dump MATCHES "[ \t]${function}\n")
      message(FATAL_ERROR "${what} imports ${function}")
    endif()
  endforeach()
endfunction()
