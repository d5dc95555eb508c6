# GNUstep's Foundation and AppKit for the macOS build's Objective-C++ on
# Linux: the target `ombrix_gnustep`, with the flags gnustep-config gives,
# compiled by clang for GCC's Objective-C runtime (the one Debian's GNUstep
# is built on). GNUSTEP_CONFIG and OMBRIX_GCC_INCLUDE are found by
# MacosBuildTools.cmake.
execute_process(COMMAND ${GNUSTEP_CONFIG} --objc-flags
  OUTPUT_VARIABLE gnustep_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${GNUSTEP_CONFIG} --gui-libs
  OUTPUT_VARIABLE gnustep_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(gnustep_flags UNIX_COMMAND "${gnustep_flags}")
separate_arguments(gnustep_libs UNIX_COMMAND "${gnustep_libs}")

add_library(ombrix_gnustep INTERFACE)
# Of the compile flags: the headers (as system headers, so their warnings
# stay theirs), the definitions and the language options; not the
# dependency files, debug, optimisation and warning flags.
foreach(flag IN LISTS gnustep_flags)
  if(flag MATCHES "^-I(.+)$")
    if(IS_DIRECTORY "${CMAKE_MATCH_1}" AND NOT CMAKE_MATCH_1 STREQUAL ".")
      target_include_directories(ombrix_gnustep SYSTEM INTERFACE ${CMAKE_MATCH_1})
    endif()
  elseif(flag MATCHES "^-D(.+)$")
    target_compile_definitions(ombrix_gnustep INTERFACE ${CMAKE_MATCH_1})
  elseif(flag MATCHES "^-f(no-strict-aliasing|exceptions|objc-exceptions|constant-string-class=.+)$"
         OR flag STREQUAL "-pthread")
    target_compile_options(ombrix_gnustep INTERFACE
      $<$<COMPILE_LANGUAGE:OBJCXX>:${flag}>)
  endif()
endforeach()
target_compile_options(ombrix_gnustep INTERFACE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc>)

# GCC's runtime headers (objc/objc.h, objc/runtime.h) live in GCC's own
# include directory, which clang does not search; after every other
# directory, so that clang's own builtin headers still come first.
target_compile_options(ombrix_gnustep INTERFACE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-idirafter${OMBRIX_GCC_INCLUDE}>)

foreach(flag IN LISTS gnustep_libs)
  if(flag MATCHES "^-L(.+)$")
    if(IS_DIRECTORY "${CMAKE_MATCH_1}")
      target_link_directories(ombrix_gnustep INTERFACE ${CMAKE_MATCH_1})
    endif()
  elseif(flag MATCHES "^-l(.+)$")
    target_link_libraries(ombrix_gnustep INTERFACE ${CMAKE_MATCH_1})
  elseif(flag STREQUAL "-pthread")
    target_link_options(ombrix_gnustep INTERFACE -pthread)
  endif()
endforeach()
