// The ombrix/desktop module's registration: its exports, nothing more.
#include <napi.h>

#include "capture.h"
#include "describe.h"
#include "encode.h"
#include "watch.h"
#include "windows.h"
#ifdef _WIN32
#include "win32/node_api_host.h"
#endif

namespace {

Napi::Object init(Napi::Env env, Napi::Object exports) {
#ifdef _WIN32
  ombrix::win32::requireHostNodeApi(env);
#endif
  exports.Set("capabilities",
              Napi::Function::New(env, ombrix::capabilities, "capabilities"));
  exports.Set("listMonitors",
              Napi::Function::New(env, ombrix::listMonitors, "listMonitors"));
  exports.Set(
      "listWindowsSync",
      Napi::Function::New(env, ombrix::listWindowsSync, "listWindowsSync"));
  exports.Set("listWindows",
              Napi::Function::New(env, ombrix::listWindows, "listWindows"));
  exports.Set("getWindow",
              Napi::Function::New(env, ombrix::getWindow, "getWindow"));
  exports.Set("captureSync",
              Napi::Function::New(env, ombrix::captureSync, "captureSync"));
  exports.Set("capture", Napi::Function::New(env, ombrix::capture, "capture"));
  exports.Set("encodeSync",
              Napi::Function::New(env, ombrix::encodeSync, "encodeSync"));
  exports.Set("encode", Napi::Function::New(env, ombrix::encode, "encode"));
  exports.Set(
      "releaseFrameData",
      Napi::Function::New(env, ombrix::releaseFrameData, "releaseFrameData"));
  exports.Set("watchOpen", Napi::Function::New(env, ombrix::watchOpen));
  exports.Set("watchWaiting", Napi::Function::New(env, ombrix::watchWaiting));
  exports.Set("watchPoll", Napi::Function::New(env, ombrix::watchPoll));
  exports.Set("watchNext", Napi::Function::New(env, ombrix::watchNext));
  exports.Set("watchNextSmall",
              Napi::Function::New(env, ombrix::watchNextSmall));
  exports.Set("watchRelease", Napi::Function::New(env, ombrix::watchRelease));
  exports.Set("watchClose", Napi::Function::New(env, ombrix::watchClose));
  return exports;
}

}  // namespace

NODE_API_MODULE(NODE_GYP_MODULE_NAME, init)
