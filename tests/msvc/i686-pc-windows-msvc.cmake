# The Windows build on the MSVC ABI for 32-bit x86 Windows (clang-msvc.cmake).
set(CMAKE_SYSTEM_PROCESSOR X86)
set(OMBRIX_MSVC_TRIPLE i686-pc-windows-msvc)
set(OMBRIX_WINE_ARCH i386)
set(OMBRIX_WINE_DLL_DIR i386-windows)
set(OMBRIX_WINE_INLINE_INTRINSICS
  _InterlockedAnd64 _InterlockedCompareExchangePointer _InterlockedDecrement64
  _InterlockedExchangeAdd64 _InterlockedExchangePointer _InterlockedIncrement64
  _InterlockedOr64 _InterlockedXor64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc.cmake)
