// The module's errors: an Error with a `code` for what the desktop refuses,
// TypeError and RangeError (thrown by the argument readers) for what the
// caller got wrong.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

// An Error carrying failure.message and failure.code.
Napi::Error codedError(Napi::Env env, const Failure& failure);

}  // namespace ombrix
