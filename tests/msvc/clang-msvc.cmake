# Cross-compiling the Windows build on the MSVC ABI with clang-cl and
# lld-link, against Wine's Windows and C-runtime headers and PE import
# libraries and libc++'s headers, all from Debian's packages: a test build,
# loaded by Windows' own node.exe under Wine (tests/msvc/README.md). Included
# by the toolchain file of each processor, which sets OMBRIX_MSVC_TRIPLE,
# OMBRIX_WINE_ARCH, OMBRIX_WINE_DLL_DIR and OMBRIX_WINE_INLINE_INTRINSICS
# first.
set(CMAKE_SYSTEM_NAME Windows)
find_program(CMAKE_C_COMPILER NAMES clang-cl clang-cl-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl clang-cl-14 REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link lld-link-14 REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib llvm-lib-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc llvm-rc-14)
find_program(CMAKE_MT NAMES llvm-mt llvm-mt-14)
set(CMAKE_C_COMPILER_TARGET ${OMBRIX_MSVC_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${OMBRIX_MSVC_TRIPLE})
# No executable links without a C run time's entry, which this build lacks.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(wine_include /usr/include/wine/wine)
set(wine_lib /usr/lib/${OMBRIX_WINE_ARCH}-linux-gnu/wine/${OMBRIX_WINE_DLL_DIR})
foreach(dir /usr/lib/llvm-14/include/c++/v1 ${wine_include}/msvcrt ${wine_include}/windows)
  if(NOT EXISTS ${dir})
    message(FATAL_ERROR "${dir} is missing (scripts/setup-debian.sh installs it)")
  endif()
endforeach()

# libc++ first, so its <cstdlib> and the like come before the C library's;
# Wine's C headers in their UCRT form, as ucrtbase.dll is linked, with
# WCHAR as wchar_t, as Windows' own headers have it. libc++ is
# used from its headers alone: no DLL interface, no extern templates (whose
# bodies live in a libc++ library this build has not), and the C++ run time
# it needs from our own (tests/msvc/runtime) in place of vcruntime's
# headers; from tests/msvc/include, the delay-load helper's header, which
# Wine has not, and the long double forms of <math.h> Wine's lacks. Wine's
# <winnt.h> defines, for compilers other than Visual Studio's, functions
# of names clang-cl keeps for its own builtins: renamed away (the list
# OMBRIX_WINE_INLINE_INTRINSICS of each processor's toolchain file). The stack
# cookie's checks belong to the static run time a Visual
# Studio build links; they are left out here. V8's backing-store calls take
# and return std::shared_ptr and std::unique_ptr, whose libc++ forms cannot
# link against node.exe's (Microsoft's library): Buffers are made as before
# Node 14 (OMBRIX_BACKING_STORES=0), over node::Buffer::New and a finaliser.
set(msvc_flags
  "/imsvc /usr/lib/llvm-14/include/c++/v1 /imsvc ${CMAKE_CURRENT_LIST_DIR}/include"
  "/imsvc ${wine_include}/msvcrt /imsvc ${wine_include}/windows"
  "-D_UCRT -DWINE_UNICODE_NATIVE -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS -D_LIBCPP_DISABLE_EXTERN_TEMPLATE"
  "-DOMBRIX_BACKING_STORES=0 /GS- /EHsc")
foreach(name IN LISTS OMBRIX_WINE_INLINE_INTRINSICS)
  list(APPEND msvc_flags "-D${name}=wine${name}")
endforeach()
string(JOIN " " msvc_flags ${msvc_flags})
set(CMAKE_C_FLAGS_INIT "${msvc_flags}")
set(CMAKE_CXX_FLAGS_INIT "${msvc_flags}")

# Wine names its import libraries libNAME.a; lld-link looks for NAME.lib.
# Links of the names under NAME.lib, in the build tree.
set(OMBRIX_MSVC_SDK_LIB ${CMAKE_BINARY_DIR}/wine-sdk-lib)
file(MAKE_DIRECTORY ${OMBRIX_MSVC_SDK_LIB})
file(GLOB wine_import_libs ${wine_lib}/lib*.a)
foreach(archive IN LISTS wine_import_libs)
  get_filename_component(name ${archive} NAME_WE)
  string(REGEX REPLACE "^lib" "" name ${name})
  if(NOT EXISTS ${OMBRIX_MSVC_SDK_LIB}/${name}.lib)
    file(CREATE_LINK ${archive} ${OMBRIX_MSVC_SDK_LIB}/${name}.lib SYMBOLIC)
  endif()
endforeach()

# No default libraries: the C run time is Wine's DLLs (ucrtbase,
# vcruntime140) in place of the static one a Visual Studio build links,
# named by runtime.cmake.
set(msvc_link "/NODEFAULTLIB /LIBPATH:${OMBRIX_MSVC_SDK_LIB}")
if(OMBRIX_MSVC_TRIPLE MATCHES "^i686")
  # Wine's import libraries carry no safe exception handler tables.
  string(APPEND msvc_link " /SAFESEH:NO")
endif()
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${msvc_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${msvc_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${msvc_link}")

# Wine's SDK has no ATL: the image class comes from native/mingw/, as in
# the mingw build. The C++ run time libc++ needs, and the
# delay-load helper, come from tests/msvc/runtime, added to the project
# by runtime.cmake.
set(OMBRIX_NO_ATL ON)
set(CMAKE_PROJECT_ombrix_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/runtime/runtime.cmake)
