// What differs between the Node.js lines the macOS build supports (10 and
// later), in one place: the handlers call these and never test a version.
#pragma once

#include <node.h>

#include <cstddef>

namespace compat {

// An array of `elements`, made as an array literal makes one, so accessors
// on Array.prototype never see them. Empty with an exception pending when
// the host failed.
inline v8::MaybeLocal<v8::Array> newArray(v8::Isolate* isolate,
                                          v8::Local<v8::Value>* elements,
                                          size_t length) {
#if V8_MAJOR_VERSION >= 7
  return v8::Array::New(isolate, elements, length);
#else
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array =
      v8::Array::New(isolate, static_cast<int>(length));
  for (size_t i = 0; i < length; ++i) {
    if (!array
             ->CreateDataProperty(context, static_cast<uint32_t>(i),
                                  elements[i])
             .FromMaybe(false)) {
      return v8::MaybeLocal<v8::Array>();
    }
  }
  return array;
#endif
}

}  // namespace compat
