// What differs between the Node.js lines the macOS build supports (10 and
// later), in one place: the handlers call these and never test a version.
#pragma once

#include <node.h>
#include <node_buffer.h>

#include <cstddef>
#include <cstdint>
#include <memory>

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

// A Buffer over the `count` bytes at `data` (not copied) that calls
// free(data, hint) once collected, its bytes counted by the host as
// external memory. From Node 14 a Buffer's own finaliser runs only once the
// event loop turns, so a loop of captures that never yields would keep
// every block; a backing store's deleter runs as soon as the collector
// frees it, and the host counts the store's bytes. Before Node 14 the
// finaliser runs during collection, and the host counts none of the bytes:
// they are counted here. On failure the host has thrown, and `free` runs
// (at once, or when the bytes are collected).
inline v8::MaybeLocal<v8::Object> newExternalBuffer(
    v8::Isolate* isolate, char* data, size_t count,
    void (*free)(char* data, void* hint), void* hint) {
  struct Held {
    void (*free)(char*, void*);
    void* hint;
    int64_t bytes;
  };
  auto* held = new Held{free, hint, static_cast<int64_t>(count)};
#if NODE_MODULE_VERSION >= 83
  auto deleter = [](void* bytes, size_t, void* arg) {
    auto* h = static_cast<Held*>(arg);
    h->free(static_cast<char*>(bytes), h->hint);
    delete h;
  };
  std::shared_ptr<v8::BackingStore> store =
      v8::ArrayBuffer::NewBackingStore(data, count, deleter, held);
  v8::Local<v8::ArrayBuffer> bytes = v8::ArrayBuffer::New(isolate, store);
  v8::Local<v8::Uint8Array> buffer;
  if (!node::Buffer::New(isolate, bytes, 0, count).ToLocal(&buffer)) {
    return v8::MaybeLocal<v8::Object>();
  }
  return buffer;
#else
  auto finaliser = [](char* bytes, void* arg) {
    auto* h = static_cast<Held*>(arg);
    v8::Isolate::GetCurrent()->AdjustAmountOfExternalAllocatedMemory(-h->bytes);
    h->free(bytes, h->hint);
    delete h;
  };
  isolate->AdjustAmountOfExternalAllocatedMemory(held->bytes);
  return node::Buffer::New(isolate, data, count, finaliser, held);
#endif
}

}  // namespace compat
