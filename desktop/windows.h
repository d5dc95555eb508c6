// listWindowsSync(opts), listWindows(opts) and getWindow(handle): the
// backend's windows as JavaScript values.
#pragma once

#include <napi.h>

namespace ombrix {

Napi::Value listWindowsSync(const Napi::CallbackInfo& info);
// A Promise, the walk made on the worker pool.
Napi::Value listWindows(const Napi::CallbackInfo& info);
// One window or null.
Napi::Value getWindow(const Napi::CallbackInfo& info);

}  // namespace ombrix
