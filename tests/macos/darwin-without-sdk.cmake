# The project's macOS configuration, as far as a Linux machine without
# Apple's SDK and linker can take it: clang for an Apple target, with
# CMake's compiler checks and Apple's binary tools skipped. It generates
# the build (what is compiled and linked, with which flags) and compiles
# nothing.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_OBJCXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos10.15)
set(CMAKE_OBJCXX_COMPILER_TARGET x86_64-apple-macos10.15)
# The SDK by name: CMake would otherwise ask xcrun for it.
set(CMAKE_OSX_SYSROOT macosx)
set(CMAKE_CXX_COMPILER_WORKS ON)
set(CMAKE_OBJCXX_COMPILER_WORKS ON)
set(CMAKE_INSTALL_NAME_TOOL /bin/true)
