// capabilities() and listMonitors(): the backend's records as JavaScript
// values.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

Napi::Value capabilities(const Napi::CallbackInfo& info);
Napi::Value listMonitors(const Napi::CallbackInfo& info);

// { x, y, width, height }
Napi::Object rectValue(Napi::Env env, const Rect& r);

}  // namespace ombrix
