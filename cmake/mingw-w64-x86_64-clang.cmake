# Cross build for Windows x64 with clang, for the same MinGW-w64 target as
# cmake/mingw-w64-x86_64.cmake and over the same headers, libraries, linker
# and resource compiler: only the compiler differs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triple x86_64-w64-mingw32)
set(sysroot /usr/${triple})
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_SYSROOT ${sysroot})
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_DLLTOOL ${triple}-dlltool)
set(CMAKE_OBJDUMP ${triple}-objdump)

# Clang 14 does not recognise Debian's folder name for GCC's target files
# (12-posix), so it finds neither the C++ library nor GCC's runtime: both are
# named here, from the posix-thread GCC that the other build uses.
execute_process(COMMAND ${triple}-gcc-posix -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_folder "${libgcc}" DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT "-isystem ${gcc_folder}/include/c++ \
-isystem ${gcc_folder}/include/c++/${triple} -isystem ${gcc_folder}/include/c++/backward")
# GCC's exception runtime needs the threads library that GCC links itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${gcc_folder} -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${gcc_folder} -pthread")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-L${gcc_folder} -pthread")

# The linker warns for each of the C++ library's type names that clang and
# GCC pad differently; the launcher drops exactly those lines.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/link_without_typeinfo_size_warnings.sh)

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
