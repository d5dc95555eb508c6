# The Windows backend of ombrix/desktop, included by desktop/CMakeLists.txt
# for the Windows configuration: Win32, the desktop window manager and WIC,
# and Node-API alone from the host, whose C functions any compiler links.
target_sources(ombrix_desktop_module PRIVATE
  win32/delay_imports.cc
  win32/dpi_awareness.cc
  win32/node_api_host.cc
  win32/virtual_desktops.cc
  win32/wic_encoder.cc
  win32/win32_backend.cc
  win32/win32_capture.cc
  win32/win32_monitors.cc
  win32/win32_window_capture.cc
  win32/win32_windows.cc)
target_compile_definitions(ombrix_desktop_module PRIVATE
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# Node-API's headers and the list of its functions node.exe exports, from
# the node-api-headers package: the module needs nothing else of the host.
execute_process(
  COMMAND ${NODE_EXECUTABLE} -p "require('path').dirname(require.resolve('node-api-headers/package.json'))"
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE NODE_API_HEADERS_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE api_headers_result)
if(NOT api_headers_result EQUAL 0 OR NOT EXISTS "${NODE_API_HEADERS_DIR}/def/node_api.def")
  message(FATAL_ERROR "node-api-headers not found: run npm install first")
endif()
target_include_directories(ombrix_desktop_module SYSTEM PRIVATE
  ${NODE_API_HEADERS_DIR}/include)
target_compile_definitions(ombrix_desktop_module PRIVATE
  NODE_GYP_MODULE_NAME=binding BUILDING_NODE_EXTENSION)
# The host's Node-API functions, imported from "node.exe" on first call and
# bound by the delay-load hook to whichever executable hosts the module
# (node.exe, or Electron of another name).
set(node_api_def ${NODE_API_HEADERS_DIR}/def/node_api.def)
if(MINGW)
  set(node_api_import_lib ${CMAKE_CURRENT_BINARY_DIR}/libnode_api_delay.a)
  # Named without its directory: dlltool names the import table's symbol
  # after it, and win32/node_api_host.cc reads the table by that name.
  add_custom_command(
    OUTPUT ${node_api_import_lib}
    COMMAND ${CMAKE_DLLTOOL} -d ${node_api_def} -D node.exe -y libnode_api_delay.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${node_api_def}
    VERBATIM)
  add_custom_target(ombrix_node_api_import_lib DEPENDS ${node_api_import_lib})
  add_dependencies(ombrix_desktop_module ombrix_node_api_import_lib)
  target_link_libraries(ombrix_desktop_module PRIVATE ${node_api_import_lib})
  target_sources(ombrix_desktop_module PRIVATE
    ${PROJECT_SOURCE_DIR}/native/delay_load_hook.cc)
  # Declared as plain functions, not dllimport: every call then goes
  # through the import's thunk. A delay import's slot starts out pointing
  # at its thunk, and ld for 32-bit x86 drops the thunk of any import
  # called only through its slot, which leaves the slot null.
  target_compile_definitions(ombrix_desktop_module PRIVATE NAPI_EXTERN=)
  # The C and C++ run times linked in, so the module needs no mingw DLL
  # beside it.
  target_link_options(ombrix_desktop_module PRIVATE
    -static -static-libgcc -static-libstdc++)
else()
  set(node_api_lib ${CMAKE_CURRENT_BINARY_DIR}/node_api.lib)
  add_custom_command(
    OUTPUT ${node_api_lib}
    COMMAND ${CMAKE_AR} /def:${node_api_def} /name:node.exe /out:${node_api_lib}
    DEPENDS ${node_api_def}
    VERBATIM)
  add_custom_target(ombrix_node_api_lib DEPENDS ${node_api_lib})
  add_dependencies(ombrix_desktop_module ombrix_node_api_lib)
  target_sources(ombrix_desktop_module PRIVATE
    ${PROJECT_SOURCE_DIR}/native/delay_load_hook.cc)
  target_link_libraries(ombrix_desktop_module PRIVATE ${node_api_lib} delayimp)
  target_link_options(ombrix_desktop_module PRIVATE /DELAYLOAD:node.exe)
endif()
target_link_libraries(ombrix_desktop_module PRIVATE
  user32 gdi32 dwmapi ole32 oleaut32 windowscodecs uuid kernel32)
