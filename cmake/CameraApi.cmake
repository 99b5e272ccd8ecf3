# Provides the target camera_api, which links the camera virtualisation API.
# Windows SDKs from 10.0.22000 ship its header and mfsensorgroup.lib; where
# the toolchain lacks the header (MinGW-w64), its import library lacks the
# function too, so one is made from src/camera/mfsensorgroup.def.
include(CheckIncludeFileCXX)
if(MSVC)
  # An older SDK lacks the header, and the cause would show only as a missing
  # file; say which SDK is needed before anything else.
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsSdk.cmake)
  if(CMAKE_VS_WINDOWS_TARGET_PLATFORM_VERSION)
    set(sdk ${CMAKE_VS_WINDOWS_TARGET_PLATFORM_VERSION})
  else()
    # A developer command prompt names its SDK with a trailing backslash.
    string(REGEX REPLACE "[\\/]$" "" sdk "$ENV{WindowsSDKVersion}")
  endif()
  quillmere_require_windows_sdk("${sdk}")
endif()
check_include_file_cxx(mfvirtualcamera.h QUILLMERE_HAVE_MFVIRTUALCAMERA_H)

add_library(camera_api INTERFACE)
if(QUILLMERE_HAVE_MFVIRTUALCAMERA_H)
  target_link_libraries(camera_api INTERFACE mfsensorgroup)
elseif(MSVC)
  message(FATAL_ERROR "mfvirtualcamera.h is not in the Windows SDK ${sdk}: Quillmere needs "
    "SDK 10.0.22000 or later, selected with CMAKE_SYSTEM_VERSION")
else()
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool is needed to make the mfsensorgroup import library")
  endif()
  set(def_file ${CMAKE_SOURCE_DIR}/src/camera/mfsensorgroup.def)
  set(import_library ${CMAKE_BINARY_DIR}/implib/libmfsensorgroup-camera.a)
  add_custom_command(
    OUTPUT ${import_library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/implib
    COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${def_file}
            --output-lib ${import_library}
    DEPENDS ${def_file}
    VERBATIM)
  add_custom_target(camera_api_import_library DEPENDS ${import_library})
  add_dependencies(camera_api camera_api_import_library)
  target_link_libraries(camera_api INTERFACE ${import_library})
endif()
