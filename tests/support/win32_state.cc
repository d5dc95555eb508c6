// Test-only module: what the stand-in Win32 platform holds, for JS tests.
// It shares the stand-in library with the module under test.
#include <node_api.h>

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
  napi_value fn;
  napi_create_function(env, "liveMemoryObjects", NAPI_AUTO_LENGTH,
                       liveMemoryObjects, nullptr, &fn);
  napi_set_named_property(env, exports, "liveMemoryObjects", fn);
  napi_create_function(env, "liveGdiObjects", NAPI_AUTO_LENGTH, liveGdiObjects,
                       nullptr, &fn);
  napi_set_named_property(env, exports, "liveGdiObjects", fn);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
