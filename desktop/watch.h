// The native half of watch(target, opts): a watch's handle, the check for
// a frame to make, the making of it on the worker pool, and the giving back
// of its blocks. desktop/module.js makes the async iterator over these.
#pragma once

#include <napi.h>

namespace ombrix {

// watchOpen(target, maxPending, wake) -> handle; wake() is called (on the
// main thread, merged) whenever watchPoll may have changed its answer.
Napi::Value watchOpen(const Napi::CallbackInfo& info);
// watchWaiting(handle, waiting): whether a next() waits, which keeps the
// process alive as a timer would.
Napi::Value watchWaiting(const Napi::CallbackInfo& info);
// watchPoll(handle) -> whether watchNext would make a frame now
Napi::Value watchPoll(const Napi::CallbackInfo& info);
// watchNext(handle) -> Promise of a frame's fields, or null when nothing
// inside the target changed
Napi::Value watchNext(const Napi::CallbackInfo& info);
// watchNextSmall(handle) -> a frame's fields, or null, made at once when
// the damage to read is small; undefined (nothing done) when it is not,
// for watchNext
Napi::Value watchNextSmall(const Napi::CallbackInfo& info);
// watchRelease(handle, data) -> whether the frame's block was given back
Napi::Value watchRelease(const Napi::CallbackInfo& info);
// watchClose(handle)
Napi::Value watchClose(const Napi::CallbackInfo& info);

}  // namespace ombrix
