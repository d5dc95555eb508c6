/*
 * Turns a Failure into a JavaScript Error that is returned, not thrown.
 */
#include "errors.h"

namespace ombrix {

Napi::Error codedError(Napi::Env env, const Failure& failure) {
  Napi::Error error = Napi::Error::New(env, "ombrix: " + failure.message);
  error.Value().Set("code", failure.code);
  return error;
}

}  // namespace ombrix
