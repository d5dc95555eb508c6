// The native half of watch(target, opts): a watch's handle, the check for
// a frame to make, the making of it on the worker pool, and the giving back
// of its blocks. desktop/module.js makes the async iterator over these.
#pragma once

#include <napi.h>

namespace ombrix {

// watchOpen(target, maxPending) -> handle
Napi::Value watchOpen(const Napi::CallbackInfo& info);
// watchPoll(handle) -> whether watchNext would make a frame now
Napi::Value watchPoll(const Napi::CallbackInfo& info);
// watchNext(handle) -> Promise of a frame's fields, or null when nothing
// inside the target changed
Napi::Value watchNext(const Napi::CallbackInfo& info);
// watchRelease(handle, data) -> whether the frame's block was given back
Napi::Value watchRelease(const Napi::CallbackInfo& info);
// watchClose(handle)
Napi::Value watchClose(const Napi::CallbackInfo& info);

}  // namespace ombrix
