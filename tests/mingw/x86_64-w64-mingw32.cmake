# Cross-compiling for 64-bit Windows with Debian's mingw-w64, against its
# own Windows headers and import libraries: the project's Windows
# configuration (tests/mingw) and the Wine run (tests/wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The POSIX-threads flavour, whose C++ library has std::mutex and
# std::thread (the win32 flavour of GCC 12 has neither).
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
find_program(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
