// Test-only module: what the stand-in Win32 platform holds, for JS tests.
// It shares the stand-in library with the module under test.
#include <malloc.h>
#include <node_api.h>

#include <cstdio>
#include <iterator>

#include "win32_testing.h"

namespace {

napi_value setInt(napi_env env, napi_value object, const char* key, int v) {
  napi_value value;
  napi_create_int32(env, v, &value);
  napi_set_named_property(env, object, key, value);
  return object;
}

napi_value liveGdiObjects(napi_env env, napi_callback_info) {
  const win32_testing::GdiCounts counts = win32_testing::liveGdiObjects();
  napi_value result;
  napi_create_object(env, &result);
  setInt(env, result, "screenDeviceContexts", counts.screenDeviceContexts);
  setInt(env, result, "memoryDeviceContexts", counts.memoryDeviceContexts);
  setInt(env, result, "bitmaps", counts.bitmaps);
  return result;
}

// The 32 bits of a handle passed as a number, its unsigned value or the
// negative twin.
uint32_t handleArg(napi_env env, napi_value value) {
  int64_t handle = 0;
  napi_get_value_int64(env, value, &handle);
  return static_cast<uint32_t>(handle);
}

napi_value optionalInt(napi_env env, bool present, int v) {
  napi_value value;
  if (present) {
    napi_create_int32(env, v, &value);
  } else {
    napi_get_null(env, &value);
  }
  return value;
}

// windowState(handle): { exStyle, layeredAlpha, left, top, width, height,
// lastMoveRepaint } of the window, null for what is unset; undefined when no
// window has the handle.
napi_value windowState(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  napi_value result;
  const auto w =
      win32_testing::windowState(argc > 0 ? handleArg(env, argv[0]) : 0);
  if (!w) {
    napi_get_undefined(env, &result);
    return result;
  }
  napi_create_object(env, &result);
  napi_value exStyle;
  napi_create_uint32(env, w->exStyle, &exStyle);
  napi_set_named_property(env, result, "exStyle", exStyle);
  napi_set_named_property(env, result, "layeredAlpha",
                          optionalInt(env, w->layeredAlpha.has_value(),
                                      w->layeredAlpha.value_or(0)));
  setInt(env, result, "left", w->bounds.left);
  setInt(env, result, "top", w->bounds.top);
  setInt(env, result, "width", w->bounds.width);
  setInt(env, result, "height", w->bounds.height);
  napi_set_named_property(env, result, "lastMoveRepaint",
                          optionalInt(env, w->lastMoveRepaint.has_value(),
                                      w->lastMoveRepaint.value_or(0)));
  return result;
}

// setWindowExStyle(handle, style): true when a window has the handle.
napi_value setWindowExStyle(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  uint32_t style = 0;
  if (argc > 1) napi_get_value_uint32(env, argv[1], &style);
  napi_value result;
  napi_get_boolean(env,
                   argc > 0 && win32_testing::setWindowExStyle(
                                   handleArg(env, argv[0]), style),
                   &result);
  return result;
}

// Live heap blocks that the C heap maps on their own (glibc: blocks at or
// above the mmap threshold). With the threshold fixed through
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=N, every capture block of N
// bytes or more is one of them, so the count follows the capture blocks
// that are allocated and not yet freed. Null under AddressSanitizer, whose
// heap glibc does not count.
napi_value mappedHeapBlocks(napi_env env, napi_callback_info) {
  napi_value result;
#if defined(__SANITIZE_ADDRESS__)
  napi_get_null(env, &result);
#else
  const struct mallinfo2 info = mallinfo2();
  napi_create_object(env, &result);
  napi_value v;
  napi_create_double(env, static_cast<double>(info.hblks), &v);
  napi_set_named_property(env, result, "count", v);
  napi_create_double(env, static_cast<double>(info.hblkhd), &v);
  napi_set_named_property(env, result, "bytes", v);
#endif
  return result;
}

// The bytes of external memory V8 is told of (and counts itself), as it
// weighs them when deciding to collect.
napi_value externalMemory(napi_env env, napi_callback_info) {
  int64_t bytes = 0;
  napi_adjust_external_memory(env, 0, &bytes);
  napi_value result;
  napi_create_double(env, static_cast<double>(bytes), &result);
  return result;
}

// Writes out what the C run time holds back of standard output, so a test
// can tell lines printed so far from those printed at exit.
napi_value flushStdout(napi_env env, napi_callback_info) {
  std::fflush(stdout);
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value liveMemoryObjects(napi_env env, napi_callback_info) {
  const win32_testing::MemoryCounts counts = win32_testing::liveMemoryObjects();
  napi_value result;
  napi_create_object(env, &result);
  setInt(env, result, "globalBlocks", counts.globalBlocks);
  setInt(env, result, "lockedGlobalBlocks", counts.lockedGlobalBlocks);
  setInt(env, result, "streams", counts.streams);
  setInt(env, result, "images", counts.images);
  return result;
}

napi_value init(napi_env env, napi_value exports) {
  const napi_property_descriptor functions[] = {
      {"liveGdiObjects", nullptr, liveGdiObjects},
      {"liveMemoryObjects", nullptr, liveMemoryObjects},
      {"windowState", nullptr, windowState},
      {"setWindowExStyle", nullptr, setWindowExStyle},
      {"mappedHeapBlocks", nullptr, mappedHeapBlocks},
      {"externalMemory", nullptr, externalMemory},
      {"flushStdout", nullptr, flushStdout},
  };
  napi_define_properties(env, exports, std::size(functions), functions);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
