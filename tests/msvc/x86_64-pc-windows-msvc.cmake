# The Windows build on the MSVC ABI for 64-bit Windows (clang-msvc.cmake).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(OMBRIX_MSVC_TRIPLE x86_64-pc-windows-msvc)
set(OMBRIX_WINE_ARCH x86_64)
set(OMBRIX_WINE_DLL_DIR x86_64-windows)
set(OMBRIX_WINE_INLINE_INTRINSICS _InterlockedCompareExchange128)
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc.cmake)
