// What differs between the Node.js lines the Windows build supports (10 and
// later), in one place: the handlers call these and never test a version.
// What both builds use is in v8_compat.h.
#pragma once

#include <nan.h>

#include "v8_compat.h"

#include <cstddef>
#include <utility>

namespace compat {

#if V8_MAJOR_VERSION > 13 || (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION >= 4)
#define OMBRIX_UTF8_V2 1
#else
#define OMBRIX_UTF8_V2 0
#endif
// V8 before 6.8 (Node 10.0 to 10.8) has the UTF-8 calls without the
// isolate only.
#if V8_MAJOR_VERSION < 6 || (V8_MAJOR_VERSION == 6 && V8_MINOR_VERSION < 8)
#define OMBRIX_UTF8_NO_ISOLATE 1
#else
#define OMBRIX_UTF8_NO_ISOLATE 0
#endif

// The length of `text` in UTF-8, an unpaired surrogate counted as U+FFFD.
inline size_t utf8Length(v8::Isolate* isolate, v8::Local<v8::String> text) {
#if OMBRIX_UTF8_V2
  return text->Utf8LengthV2(isolate);
#elif OMBRIX_UTF8_NO_ISOLATE
  (void)isolate;
  return static_cast<size_t>(text->Utf8Length());
#else
  return static_cast<size_t>(text->Utf8Length(isolate));
#endif
}

// Writes `text` as UTF-8 into the `size` bytes at `out`, with no NUL after
// it and an unpaired surrogate as U+FFFD.
inline void writeUtf8(v8::Isolate* isolate, v8::Local<v8::String> text,
                      char* out, size_t size) {
#if OMBRIX_UTF8_V2
  text->WriteUtf8V2(isolate, out, size,
                    v8::String::WriteFlags::kReplaceInvalidUtf8);
#elif OMBRIX_UTF8_NO_ISOLATE
  (void)isolate;
  text->WriteUtf8(
      out, static_cast<int>(size), nullptr,
      v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
#else
  text->WriteUtf8(
      isolate, out, static_cast<int>(size), nullptr,
      v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
#endif
}

// Where the bytes of `buffer` start.
inline void* arrayBufferData(v8::Local<v8::ArrayBuffer> buffer) {
#if V8_MAJOR_VERSION >= 10
  return buffer->Data();
#else
  return buffer->GetContents().Data();
#endif
}

// Detaches `buffer` so that its views read as empty; one the host will not
// let go (a Wasm memory, say) is left as it is.
inline void detachArrayBuffer(v8::Local<v8::ArrayBuffer> buffer) {
#if V8_MAJOR_VERSION >= 11
  if (buffer->IsDetachable()) {
    buffer->Detach(v8::Local<v8::Value>()).FromMaybe(false);
  }
#elif V8_MAJOR_VERSION >= 7
  if (buffer->IsDetachable()) buffer->Detach();
#else
  if (buffer->IsNeuterable()) buffer->Neuter();
#endif
}

// Node 12.19 and 14.8 brought asynchronous environment cleanup hooks, with
// which node keeps a Worker's environment (its isolate and event loop)
// until each hook says it is done.
#if NODE_MAJOR_VERSION > 14 ||                               \
    (NODE_MAJOR_VERSION == 14 && NODE_MINOR_VERSION >= 8) || \
    (NODE_MAJOR_VERSION == 12 && NODE_MINOR_VERSION >= 19)
#define OMBRIX_ASYNC_CLEANUP_HOOKS 1
#else
#define OMBRIX_ASYNC_CLEANUP_HOOKS 0
#endif

// Calls `onTeardown(arg)` on the JavaScript thread if the environment of
// `isolate` is torn down while this is registered. Where the line has
// asynchronous hooks (kHeld), the environment stays until release();
// elsewhere it may go as soon as onTeardown returns, with its isolate, so
// nothing that was made in it may be touched afterwards.
class TeardownHook {
 public:
  static constexpr bool kHeld = OMBRIX_ASYNC_CLEANUP_HOOKS != 0;

  TeardownHook(v8::Isolate* isolate, void (*onTeardown)(void*), void* arg)
      : onTeardown_(onTeardown), arg_(arg) {
#if OMBRIX_ASYNC_CLEANUP_HOOKS
    handle_ = node::AddEnvironmentCleanupHook(isolate, ranAsync, this);
#else
    isolate_ = isolate;
    node::AddEnvironmentCleanupHook(isolate, ranSync, this);
#endif
  }

  TeardownHook(const TeardownHook&) = delete;
  TeardownHook& operator=(const TeardownHook&) = delete;

  // Removes the hook. Removing one that has run does nothing.
  ~TeardownHook() {
#if OMBRIX_ASYNC_CLEANUP_HOOKS
    node::RemoveEnvironmentCleanupHook(std::move(handle_));
#else
    // Node 10 finds the environment through the current context, which
    // needs a handle scope.
    if (!ran_) {
      v8::HandleScope scope(isolate_);
      node::RemoveEnvironmentCleanupHook(isolate_, ranSync, this);
    }
#endif
  }

  // After onTeardown: the environment may go.
  void release() {
#if OMBRIX_ASYNC_CLEANUP_HOOKS
    if (done_ != nullptr) {
      auto done = std::exchange(done_, nullptr);
      done(doneArg_);
    }
#endif
  }

 private:
#if OMBRIX_ASYNC_CLEANUP_HOOKS
  static void ranAsync(void* self, void (*done)(void*), void* doneArg) {
    auto* hook = static_cast<TeardownHook*>(self);
    hook->done_ = done;
    hook->doneArg_ = doneArg;
    hook->onTeardown_(hook->arg_);
  }
  node::AsyncCleanupHookHandle handle_;
  void (*done_)(void*) = nullptr;
  void* doneArg_ = nullptr;
#else
  static void ranSync(void* self) {
    auto* hook = static_cast<TeardownHook*>(self);
    hook->ran_ = true;
    hook->onTeardown_(hook->arg_);
  }
  v8::Isolate* isolate_;
  bool ran_ = false;
#endif
  void (*onTeardown_)(void*);
  void* arg_;
};

}  // namespace compat
