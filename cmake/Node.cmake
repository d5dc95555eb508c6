# Headers of the running Node.js and of nan from node_modules; nothing is
# downloaded.
find_program(NODE_EXECUTABLE node REQUIRED)
execute_process(
  COMMAND ${NODE_EXECUTABLE} -p
    "require('path').resolve(process.execPath, '..', '..', 'include', 'node')"
  OUTPUT_VARIABLE NODE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${NODE_INCLUDE_DIR}/node.h")
  message(FATAL_ERROR "Node.js headers not found at ${NODE_INCLUDE_DIR}")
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
