# Headers of the host (Node.js or Electron), its import library node.lib on
# Windows, and nan's headers from node_modules. `npm install` chooses the
# host's (scripts/node_headers.js) and passes NODE_INCLUDE_DIR and NODE_LIB;
# configured by hand, the headers are those of $npm_config_nodedir (an empty
# one is unset), else those beside the running node. Nothing is downloaded
# here.
find_program(NODE_EXECUTABLE node REQUIRED)
set(NODE_INCLUDE_DIR "" CACHE STRING "The host's header directories (node.h, v8.h, uv.h)")
set(NODE_LIB "" CACHE FILEPATH "The host's import library (node.lib), Windows only")
if(NOT NODE_INCLUDE_DIR)
  if(NOT "$ENV{npm_config_nodedir}" STREQUAL "")
    set(node_dir "$ENV{npm_config_nodedir}")
  else()
    execute_process(
      COMMAND ${NODE_EXECUTABLE} -p "require('path').resolve(process.execPath, '..', '..')"
      OUTPUT_VARIABLE node_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  file(TO_CMAKE_PATH "${node_dir}" node_dir)
  set(NODE_INCLUDE_DIR "${node_dir}/include/node")
endif()
set(node_h_found OFF)
foreach(dir IN LISTS NODE_INCLUDE_DIR)
  if(EXISTS "${dir}/node.h")
    set(node_h_found ON)
  endif()
endforeach()
if(NOT node_h_found)
  message(FATAL_ERROR "Node.js headers (node.h) not found in ${NODE_INCLUDE_DIR}: "
    "install with npm, or pass -DNODE_INCLUDE_DIR")
endif()
execute_process(
  COMMAND ${NODE_EXECUTABLE} -p "require('path').dirname(require.resolve('nan/nan.h'))"
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE NAN_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE nan_result)
if(NOT nan_result EQUAL 0 OR NOT EXISTS "${NAN_INCLUDE_DIR}/nan.h")
  message(FATAL_ERROR "nan not found: run npm install first")
endif()

# The host's headers, as system headers so their warnings stay theirs.
add_library(node_headers INTERFACE)
target_include_directories(node_headers SYSTEM INTERFACE ${NODE_INCLUDE_DIR})
target_compile_definitions(node_headers INTERFACE
  NODE_GYP_MODULE_NAME=binding BUILDING_NODE_EXTENSION)

# A module for Windows links the host's exports through node.lib, made for
# the same processor; node-gyp keeps it in <arch>/ beside include/, a source
# tree in Release/. (mingw-w64 cannot link node.exe's C++ exports, which
# carry MSVC's names, so its cross build goes without.)
if(MSVC)
  if(NOT NODE_LIB)
    string(TOLOWER "${CMAKE_CXX_COMPILER_ARCHITECTURE_ID}" node_arch)
    if(node_arch STREQUAL "x86" OR (NOT node_arch AND CMAKE_SIZEOF_VOID_P EQUAL 4))
      set(node_arch ia32)
    elseif(NOT node_arch)
      set(node_arch x64)
    endif()
    list(GET NODE_INCLUDE_DIR 0 node_include)
    get_filename_component(node_dir "${node_include}/../.." ABSOLUTE)
    foreach(candidate "${node_dir}/${node_arch}/node.lib" "${node_dir}/Release/node.lib")
      if(NOT NODE_LIB AND EXISTS "${candidate}")
        set(NODE_LIB "${candidate}")
      endif()
    endforeach()
    if(NOT NODE_LIB)
      message(FATAL_ERROR "node.lib for ${node_arch} not found in ${node_dir}: "
        "install with npm, or pass -DNODE_LIB")
    endif()
  endif()
  target_link_libraries(node_headers INTERFACE "${NODE_LIB}")
endif()

# Units that include the host's headers take the C++ standard those headers
# ask for (V8 13.6 and later, as in Node 24, refuse anything before C++20);
# the rest of the project stays on C++17.
foreach(dir IN LISTS NODE_INCLUDE_DIR)
  if(EXISTS "${dir}/v8config.h")
    file(STRINGS "${dir}/v8config.h" v8_needs_cxx20
      REGEX "C\\+\\+20 or later required")
    if(v8_needs_cxx20)
      target_compile_features(node_headers INTERFACE cxx_std_20)
    endif()
  endif()
endforeach()

add_library(node_nan INTERFACE)
target_include_directories(node_nan SYSTEM INTERFACE ${NAN_INCLUDE_DIR})
target_link_libraries(node_nan INTERFACE node_headers)
