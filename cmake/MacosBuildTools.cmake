# Linux: what the macOS build needs beyond the Windows build's tools: clang
# for its Objective-C++ (OMBRIX_CLANGXX), GNUstep's gnustep-config
# (GNUSTEP_CONFIG, or $GNUSTEP_CONFIG) and GCC's Objective-C runtime
# headers (OMBRIX_GCC_INCLUDE holds objc/objc.h). Turns OMBRIX_MACOS_BUILD
# into ON or OFF: AUTO becomes OFF, said in one line, where one is missing;
# ON where one is missing is an error.
if(NOT OMBRIX_MACOS_BUILD)
  set(OMBRIX_MACOS_BUILD OFF)
  return()
endif()
if(NOT GNUSTEP_CONFIG AND NOT "$ENV{GNUSTEP_CONFIG}" STREQUAL "")
  set(GNUSTEP_CONFIG "$ENV{GNUSTEP_CONFIG}")
endif()
find_program(OMBRIX_CLANGXX NAMES clang++ clang++-14)
find_program(GNUSTEP_CONFIG gnustep-config)
execute_process(COMMAND gcc -print-file-name=include
  OUTPUT_VARIABLE OMBRIX_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE gcc_result)
set(macos_build_missing)
if(NOT OMBRIX_CLANGXX)
  list(APPEND macos_build_missing "clang++ (Debian package clang)")
endif()
if(NOT GNUSTEP_CONFIG OR NOT EXISTS "${GNUSTEP_CONFIG}")
  list(APPEND macos_build_missing "gnustep-config (Debian package libgnustep-gui-dev)")
endif()
if(NOT gcc_result EQUAL 0 OR NOT EXISTS "${OMBRIX_GCC_INCLUDE}/objc/objc.h")
  list(APPEND macos_build_missing "GCC's objc/objc.h (Debian package gobjc)")
endif()
if(NOT macos_build_missing)
  set(OMBRIX_MACOS_BUILD ON)
  return()
endif()
list(JOIN macos_build_missing ", " macos_build_missing)
if(OMBRIX_MACOS_BUILD STREQUAL "AUTO")
  message(STATUS "ombrix: skipping the macOS build (a Linux app loads the "
    "Windows build): missing ${macos_build_missing}")
  set(OMBRIX_MACOS_BUILD OFF)
else()
  message(FATAL_ERROR "the macOS build needs ${macos_build_missing}; "
    "or configure with -DOMBRIX_MACOS_BUILD=OFF (or AUTO) to leave it out")
endif()
