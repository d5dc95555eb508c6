// How handlers read their arguments: by position, `undefined` beyond those
// passed, each through its ECMAScript conversion. A conversion can throw (a
// Symbol, an object whose valueOf throws); then the helper returns false,
// the exception is pending, and the handler must return at once.
#pragma once

#include <nan.h>

#include <cstdint>
#include <string>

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

// ToString of info[i] as UTF-8, every character kept (U+0000 included, so
// the caller decides what a NUL means).
inline bool argString(const Nan::FunctionCallbackInfo<v8::Value>& info, int i,
                      std::string* out) {
  Nan::MaybeLocal<v8::String> text = Nan::To<v8::String>(info[i]);
  if (text.IsEmpty()) return false;
  Nan::Utf8String utf8(text.ToLocalChecked());
  out->assign(*utf8, static_cast<size_t>(utf8.length()));
  return true;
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
                     : static_cast<const uint8_t*>(view->Buffer()->Data()) +
                           view->ByteOffset();
  return true;
}
