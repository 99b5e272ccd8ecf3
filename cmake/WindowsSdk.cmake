# quillmere_require_windows_sdk(<version>): stops the configuration unless the
# Windows SDK given is 10.0.22000 or later, the first with the camera API's
# header and import library. An empty version (not known) passes.
function(quillmere_require_windows_sdk version)
  if(version AND version VERSION_LESS 10.0.22000)
    message(FATAL_ERROR
      "Quillmere needs Windows SDK 10.0.22000 or later (it has mfvirtualcamera.h and "
      "mfsensorgroup.lib); this configuration uses ${version}. Install one with the Visual "
      "Studio Installer if need be, then name it with CMAKE_SYSTEM_VERSION in a fresh "
      "configuration, for example:\n"
      "  cmake --preset vs2022 --fresh -DCMAKE_SYSTEM_VERSION=10.0.22621.0")
  endif()
endfunction()
