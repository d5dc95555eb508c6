// How handlers read their arguments: by position, `undefined` beyond those
// passed, each through its ECMAScript conversion. A conversion can throw (a
// Symbol, an object whose valueOf throws); then the helper returns false,
// the exception is pending, and the handler must return at once.
#pragma once

#include <nan.h>

#include <cstdint>

// ToInt32 of info[i].
inline bool argInt32(const Nan::FunctionCallbackInfo<v8::Value>& info, int i,
                     int32_t* out) {
  Nan::Maybe<int32_t> value = Nan::To<int32_t>(info[i]);
  if (value.IsNothing()) return false;
  *out = value.FromJust();
  return true;
}

// ToBoolean of info[i]; never throws, but keeps the same shape.
inline bool argBool(const Nan::FunctionCallbackInfo<v8::Value>& info, int i,
                    bool* out) {
  Nan::Maybe<bool> value = Nan::To<bool>(info[i]);
  if (value.IsNothing()) return false;
  *out = value.FromJust();
  return true;
}
