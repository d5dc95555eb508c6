# The desktop layer of the package's prebuilt ombrix/desktop
# (prebuilds/linux-<arch>/libombrix_desktop.so), as the target ombrix_desktop
# that the stand-ins link. It is copied into the tree's lib/, where the
# stand-ins' RPATH finds it: the same file under the same SONAME as the one
# beside the prebuilt module, so a process that loads both maps it once.
set(OMBRIX_DESKTOP_PREBUILT_DIR "${PROJECT_SOURCE_DIR}/prebuilds/linux-x64"
  CACHE PATH "The prebuilt ombrix/desktop's directory, with the desktop layer beside it")
set(prebuilt_layer "${OMBRIX_DESKTOP_PREBUILT_DIR}/libombrix_desktop.so")
if(NOT EXISTS "${prebuilt_layer}")
  message(FATAL_ERROR "the prebuilt desktop layer ${prebuilt_layer} is missing: "
    "configure without OMBRIX_DESKTOP_PREBUILT to build it")
endif()
configure_file("${prebuilt_layer}" "${OMBRIX_LIB_DIR}/libombrix_desktop.so" COPYONLY)
add_library(ombrix_desktop SHARED IMPORTED GLOBAL)
set_target_properties(ombrix_desktop PROPERTIES
  IMPORTED_LOCATION "${OMBRIX_LIB_DIR}/libombrix_desktop.so"
  IMPORTED_SONAME libombrix_desktop.so
  INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/platform/desktop/include")
