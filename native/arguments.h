// How handlers read their arguments: by position, `undefined` beyond those
// passed, each through its ECMAScript conversion. A conversion can throw (a
// Symbol, an object whose valueOf throws); then the helper returns false,
// the exception is pending, and the handler must return at once.
#pragma once

#include <nan.h>

#include <cstdint>
#include <string>

#include "node_compat.h"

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

// ToString of info[i].
inline bool argString(const Nan::FunctionCallbackInfo<v8::Value>& info, int i,
                      v8::Local<v8::String>* out) {
  return Nan::To<v8::String>(info[i]).ToLocal(out);
}

// The UTF-8 form of `text`, every character kept (U+0000 included, so the
// caller decides what a NUL means), an unpaired surrogate as U+FFFD. The
// copy's allocation may throw std::bad_alloc.
inline std::string utf8Of(v8::Isolate* isolate, v8::Local<v8::String> text) {
  std::string out(compat::utf8Length(isolate, text), '\0');
  if (!out.empty()) compat::writeUtf8(isolate, text, &out[0], out.size());
  return out;
}

// The bytes of info[i], which must be a Buffer or another ArrayBuffer view
// (a typed array or a DataView): they are borrowed, not copied. Anything
// else (undefined and null included) throws a TypeError naming `what`.
inline bool argBytes(const Nan::FunctionCallbackInfo<v8::Value>& info, int i,
                     const char* what, const uint8_t** data, size_t* size) {
  if (!info[i]->IsArrayBufferView()) {
    Nan::ThrowTypeError(what);
    return false;
  }
  v8::Local<v8::ArrayBufferView> view = info[i].As<v8::ArrayBufferView>();
  *size = view->ByteLength();
  *data = *size == 0 ? nullptr
                     : static_cast<const uint8_t*>(
                           compat::arrayBufferData(view->Buffer())) +
                           view->ByteOffset();
  return true;
}
