// Test-only module: what the stand-in Win32 platform holds, for JS tests.
// It shares the stand-in library with the module under test.
#include <malloc.h>
#include <node_api.h>

#include <cstdio>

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

// Writes out what the C run time holds back of standard output, so a test
// can tell lines printed so far from those printed at exit.
napi_value flushStdout(napi_env env, napi_callback_info) {
  std::fflush(stdout);
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value init(napi_env env, napi_value exports) {
  napi_value fn;
  napi_create_function(env, "liveGdiObjects", NAPI_AUTO_LENGTH, liveGdiObjects,
                       nullptr, &fn);
  napi_set_named_property(env, exports, "liveGdiObjects", fn);
  napi_create_function(env, "mappedHeapBlocks", NAPI_AUTO_LENGTH,
                       mappedHeapBlocks, nullptr, &fn);
  napi_set_named_property(env, exports, "mappedHeapBlocks", fn);
  napi_create_function(env, "flushStdout", NAPI_AUTO_LENGTH, flushStdout,
                       nullptr, &fn);
  napi_set_named_property(env, exports, "flushStdout", fn);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
