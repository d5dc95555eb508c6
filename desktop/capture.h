// captureSync(target, opts), capture(target, opts) and the release of a
// frame's pixels.
#pragma once

#include <napi.h>

namespace ombrix {

Napi::Value captureSync(const Napi::CallbackInfo& info);
// A Promise, the capture made on the worker pool.
Napi::Value capture(const Napi::CallbackInfo& info);
// releaseFrameData(buffer): empties a frame's Buffer at once; its pixels
// are freed once nothing holds the Buffer (frame_memory.h).
Napi::Value releaseFrameData(const Napi::CallbackInfo& info);

}  // namespace ombrix
