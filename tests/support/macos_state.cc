// Test-only module: what the stand-in macOS platform holds, for JS tests.
// It shares the stand-in library with the module under test.
#include <node_api.h>

#include <cstdio>

#include "macos_testing.h"

namespace {

napi_value liveObjects(napi_env env, napi_callback_info) {
  napi_value result;
  napi_create_object(env, &result);
  for (const auto& [name, count] : macos_testing::liveObjectsByClass()) {
    napi_value value;
    napi_create_int64(env, count, &value);
    napi_set_named_property(env, result, name.c_str(), value);
  }
  return result;
}

// Writes out what the module has printed so far, so that a test can place
// its own markers between the module's lines.
napi_value flushStdout(napi_env env, napi_callback_info) {
  std::fflush(stdout);
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value init(napi_env env, napi_value exports) {
  struct {
    const char* name;
    napi_callback callback;
  } functions[] = {{"liveObjects", liveObjects}, {"flushStdout", flushStdout}};
  for (const auto& f : functions) {
    napi_value fn;
    napi_create_function(env, f.name, NAPI_AUTO_LENGTH, f.callback, nullptr,
                         &fn);
    napi_set_named_property(env, exports, f.name, fn);
  }
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
