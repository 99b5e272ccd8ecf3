# libyuv, the converter and scaler that the feed links: a static library
# built from its sources, with the x86 paths it picks at run time by the CPU.
# scripts/setup.sh unpacks Debian's source package of the pinned version
# into build/libyuv/source; elsewhere (Visual Studio) point
# QUILLMERE_LIBYUV_SOURCE_DIR at a copy of the same version.
# Gives the target quillmere::libyuv; include "libyuv.h" or "libyuv/<part>.h".
set(QUILLMERE_LIBYUV_VERSION 1857)
set(QUILLMERE_LIBYUV_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/libyuv/source CACHE PATH
  "libyuv's sources, version ${QUILLMERE_LIBYUV_VERSION} (scripts/setup.sh unpacks them here)")

set(libyuv_dir ${QUILLMERE_LIBYUV_SOURCE_DIR})
if(NOT EXISTS ${libyuv_dir}/include/libyuv/version.h)
  message(FATAL_ERROR "No libyuv sources in ${libyuv_dir}: run scripts/setup.sh, or set "
    "QUILLMERE_LIBYUV_SOURCE_DIR to libyuv ${QUILLMERE_LIBYUV_VERSION}'s sources")
endif()
file(STRINGS ${libyuv_dir}/include/libyuv/version.h libyuv_version REGEX "define LIBYUV_VERSION ")
string(REGEX REPLACE ".* " "" libyuv_version "${libyuv_version}")
if(NOT libyuv_version STREQUAL QUILLMERE_LIBYUV_VERSION)
  message(FATAL_ERROR "${libyuv_dir} holds libyuv ${libyuv_version}; "
    "the build is made and tested with ${QUILLMERE_LIBYUV_VERSION}")
endif()

# The portable code, and the x86 rows: *_gcc.cc for GCC and clang, *_win.cc
# for Visual C++. Each file compiles to nothing on a compiler it is not for.
# The JPEG decoder is left out: the feed takes raw frames.
set(libyuv_sources)
foreach(part compare compare_common compare_gcc compare_win convert convert_argb convert_from
    convert_from_argb convert_to_argb convert_to_i420 cpu_id planar_functions rotate rotate_any
    rotate_argb rotate_common rotate_gcc rotate_win row_any row_common row_gcc row_win scale
    scale_any scale_argb scale_common scale_gcc scale_rgb scale_uv scale_win video_common)
  list(APPEND libyuv_sources ${libyuv_dir}/source/${part}.cc)
endforeach()
add_library(yuv STATIC ${libyuv_sources})
add_library(quillmere::libyuv ALIAS yuv)
target_include_directories(yuv SYSTEM PUBLIC ${libyuv_dir}/include)
# Its warnings are not the project's to fix.
set_target_properties(yuv PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
if(MSVC)
  target_compile_definitions(yuv PRIVATE _CRT_SECURE_NO_WARNINGS)
  # The DLLs that link it are built with control-flow guard.
  target_compile_options(yuv PRIVATE /guard:cf /Brepro)
else()
  # Its x86 rows are inline assembly and need no -m flags. No build or
  # source folder in the bytes, as for the project's own code.
  target_compile_options(yuv PRIVATE
    -ffile-prefix-map=${libyuv_dir}=libyuv -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
