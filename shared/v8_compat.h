// What differs between the Node.js lines both builds support (10 and later)
// in the plain V8 and node interfaces they share, in one place: the
// bindings call these and never test a version. Each build's node_compat.h
// includes this and adds what only that build uses.
#pragma once

#include <node.h>
#include <node_buffer.h>
#include <node_version.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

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

// From Node 14 an ArrayBuffer's bytes are a backing store, which a transfer
// (ArrayBuffer.prototype.transfer, postMessage) moves to another ArrayBuffer
// and which lives as long as any holds it; the host counts its bytes as
// external memory while it is attached. Before, an external ArrayBuffer's
// bytes cannot leave it, and the host counts none of them.
// A build whose C++ library is not the host's may set it to 0: the backing
// store calls pass std::shared_ptr and std::unique_ptr across to the host,
// which only the host's own C++ library can link.
#ifndef OMBRIX_BACKING_STORES
#if NODE_MODULE_VERSION >= 83
#define OMBRIX_BACKING_STORES 1
#else
#define OMBRIX_BACKING_STORES 0
#endif
#endif

// V8 9 and 10 (Node 16 to 19), told of external memory past its limit, start
// marking and leave the end of the collection to a task of the event loop:
// a loop of captures that never yields holds every block until the external
// bytes reach half the old generation's limit (gigabytes). Other lines
// collect from the telling itself.
#if V8_MAJOR_VERSION == 9 || V8_MAJOR_VERSION == 10
#define OMBRIX_COLLECTS_ONLY_ON_TURN 1
#else
#define OMBRIX_COLLECTS_ONLY_ON_TURN 0
#endif

// Bytes of capture blocks that only a collection can give back (Buffers
// that may be garbage), process-wide: captures add them, whatever thread
// frees a block takes them off.
class CollectableBytes {
 public:
  // The bytes waited for may grow this much since the last collection
  // before one is asked for where the host would not start it itself.
  static constexpr int64_t kCollectAfter = int64_t{128} << 20;

  // JavaScript thread of `isolate`: `bytes` more wait for collection. Where
  // the line needs it and they grew past kCollectAfter since the last
  // collection, collects now.
  static void add(v8::Isolate* isolate, int64_t bytes) {
    const int64_t now = waiting().fetch_add(bytes) + bytes;
#if OMBRIX_COLLECTS_ONLY_ON_TURN
    if (now - sinceCollection().load() < kCollectAfter) return;
    // A full collection, as V8 makes one when the system is short of
    // memory; it runs here, on the isolate's thread.
    isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
    isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kNone);
    sinceCollection().store(waiting().load());
#else
    (void)isolate;
    (void)now;
#endif
  }

  // Any thread: `bytes` were given back.
  static void remove(int64_t bytes) {
    const int64_t now = waiting().fetch_sub(bytes) - bytes;
    // What the last collection left may itself be given back later.
    int64_t base = sinceCollection().load();
    while (now < base && !sinceCollection().compare_exchange_weak(base, now)) {
    }
  }

 private:
  // Never destroyed: blocks are given back while the process exits.
  static std::atomic<int64_t>& waiting() {
    static auto* bytes = new std::atomic<int64_t>(0);
    return *bytes;
  }
  static std::atomic<int64_t>& sinceCollection() {
    static auto* bytes = new std::atomic<int64_t>(0);
    return *bytes;
  }
};

// A Buffer over the `count` bytes (more than 0) at `data`, not copied, that
// calls gone(data, hint) once the bytes are no longer held by any
// ArrayBuffer. From Node 14 that is when the last ArrayBuffer holding the
// backing store dies (one that received it by a transfer included), on
// whichever thread the host frees it; the host counts the bytes. A Buffer's
// own finaliser there runs only once the event loop turns, and follows the
// Buffer it was made for, not its bytes. Before Node 14 it is when the
// Buffer's ArrayBuffer is collected, on the JavaScript thread, and the bytes
// are counted here. Either way they are CollectableBytes until `gone`. On
// failure the host has thrown, and `gone` runs (at once, or when the bytes
// are collected).
inline v8::MaybeLocal<v8::Object> newExternalBuffer(
    v8::Isolate* isolate, char* data, size_t count,
    void (*gone)(char* data, void* hint), void* hint) {
  struct Held {
    void (*gone)(char*, void*);
    void* hint;
    int64_t bytes;
  };
  auto* held = new Held{gone, hint, static_cast<int64_t>(count)};
  CollectableBytes::add(isolate, held->bytes);
#if OMBRIX_BACKING_STORES
  auto deleter = [](void* bytes, size_t, void* arg) {
    auto* h = static_cast<Held*>(arg);
    CollectableBytes::remove(h->bytes);
    h->gone(static_cast<char*>(bytes), h->hint);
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
    CollectableBytes::remove(h->bytes);
    h->gone(bytes, h->hint);
    delete h;
  };
  isolate->AdjustAmountOfExternalAllocatedMemory(held->bytes);
  return node::Buffer::New(isolate, data, count, finaliser, held);
#endif
}

// Whether the host counts the bytes of a Buffer made over external memory
// (with node::Buffer::New and a finaliser) while it is attached.
constexpr bool kHostCountsExternalBuffers = OMBRIX_BACKING_STORES != 0;

// Keeps the bytes of an ArrayBuffer alive after it is detached, until
// reset(): from Node 14 a share of its backing store; before, the bytes of
// an external ArrayBuffer outlive its detaching anyway, and this holds
// nothing. Touched on the JavaScript thread only.
class BytesHold {
 public:
  // Whether the bytes can outlive the ArrayBuffer they were made for (moved
  // by a transfer, or held here).
  static constexpr bool kBytesOutliveTheirArrayBuffer =
      OMBRIX_BACKING_STORES != 0;
  // Whether the host stops counting a held ArrayBuffer's bytes when it is
  // detached, so that the holder has to tell it of them.
  static constexpr bool kUncountedOnceDetached = OMBRIX_BACKING_STORES != 0;

  void hold(v8::Local<v8::ArrayBuffer> buffer) {
#if OMBRIX_BACKING_STORES
    store_ = buffer->GetBackingStore();
#else
    (void)buffer;
#endif
  }

  // May free the bytes, here and now, when nothing else holds them (and so
  // run their deleter, which may delete the object holding this).
  void reset() {
#if OMBRIX_BACKING_STORES
    std::shared_ptr<v8::BackingStore> last = std::move(store_);
    last.reset();
#endif
  }

 private:
#if OMBRIX_BACKING_STORES
  std::shared_ptr<v8::BackingStore> store_;
#endif
};

}  // namespace compat
