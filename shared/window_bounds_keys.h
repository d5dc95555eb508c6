// The window-bounds object's property names, which both builds' window
// lists use (each defines them in its own order).
#pragma once

#include <node.h>

#include <memory>

// The keys, made once per isolate as internalized strings. Node runs each
// isolate on a thread of its own, so the thread keeps them; they are let go
// with the environment.
class WindowBoundsKeys {
 public:
  enum Key { kTop, kLeft, kWidth, kHeight, kName, kCount };

  // The keys of the current isolate; null only if making them failed, with
  // an exception pending.
  static const WindowBoundsKeys* of(v8::Isolate* isolate) {
    if (current != nullptr && current->isolate_ == isolate) return current;
    auto keys = std::make_unique<WindowBoundsKeys>(isolate);
    static const char* const kTexts[kCount] = {"top", "left", "width", "height",
                                               "name"};
    for (int i = 0; i < kCount; ++i) {
      v8::Local<v8::String> key;
      if (!v8::String::NewFromUtf8(isolate, kTexts[i],
                                   v8::NewStringType::kInternalized)
               .ToLocal(&key)) {
        return nullptr;
      }
      keys->keys_[i].Reset(isolate, key);
    }
    node::AddEnvironmentCleanupHook(isolate, forget, keys.get());
    current = keys.release();
    return current;
  }

  explicit WindowBoundsKeys(v8::Isolate* isolate) : isolate_(isolate) {}

  v8::Local<v8::String> operator[](Key key) const {
    return keys_[key].Get(isolate_);
  }

 private:
  static void forget(void* arg) {
    auto* keys = static_cast<WindowBoundsKeys*>(arg);
    if (current == keys) current = nullptr;
    delete keys;
  }

  static inline thread_local WindowBoundsKeys* current = nullptr;
  v8::Isolate* isolate_;
  v8::Global<v8::String> keys_[kCount];
};
