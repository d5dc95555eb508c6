# Included by the MSVC-ABI test build's toolchain right after project(): the
# C++ run time libc++ needs and a Visual Studio build takes from its own
# static run time, built first and linked into every target made after it
# with Wine's DLL C run time;
# and delayimp, the delay-load helper the module's link names.
add_library(ombrix_msvc_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dll_entry.cc
  ${CMAKE_CURRENT_LIST_DIR}/exceptions.cc
  ${CMAKE_CURRENT_LIST_DIR}/module_exit.cc
  ${CMAKE_CURRENT_LIST_DIR}/mutex.cc
  ${CMAKE_CURRENT_LIST_DIR}/new_delete.cc
  ${CMAKE_CURRENT_LIST_DIR}/sdk_guids.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread_safe_statics.cc
  ${CMAKE_CURRENT_LIST_DIR}/tls_directory.cc
  ${CMAKE_CURRENT_LIST_DIR}/to_string.cc)
target_link_libraries(ombrix_msvc_runtime PUBLIC ucrtbase vcruntime140 kernel32)
add_library(delayimp STATIC ${CMAKE_CURRENT_LIST_DIR}/delay_load_helper.cc)
link_libraries(ombrix_msvc_runtime)
