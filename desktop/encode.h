// encodeSync(image, opts) and encode(image, opts): an image (a Frame or
// { data, width, height, stride }) as a PNG or JPEG in a Buffer.
#pragma once

#include <napi.h>

namespace ombrix {

Napi::Value encodeSync(const Napi::CallbackInfo& info);
// A Promise, the encoding made on the worker pool over a copy of the
// pixels, so that releasing the frame meanwhile cannot pull them away.
Napi::Value encode(const Napi::CallbackInfo& info);

}  // namespace ombrix
