// The macOS build's module: its record, the export table and the two
// handlers, over the host's V8 and node interfaces. Work lives in core/.
#include <node.h>
#include <node_buffer.h>

#include <memory>
#include <string>
#include <vector>

#include "OmbrixCore.h"
#include "ScopedAutoreleasePool.h"
#include "WindowBounds.h"
#include "log_line.h"
#include "node_compat.h"
#include "release_queue.h"
#include "rotate_pixels.h"
#include "window_bounds_keys.h"

namespace {

// Made by init, never deleted; touched only on the JavaScript thread.
OmbrixCore* core = nullptr;

// Finaliser of capture Buffers: each holds a reference to the bitmap
// representation that owns its bytes (the hint), given up on the
// JavaScript thread (see release_queue.h). The host may call this on any
// thread.
void GCFreeBuffer(char* /*data*/, void* hint) {
  writeLogLine("GCFreeBuffer >>>>> ");
  release_queue::push(hint);
}

void releaseScreenShot(void* owner) {
  ScopedAutoreleasePool pool;
  core->releaseScreenShot(owner);
}

// A capture's Buffer over the bitmap's bytes, given back through
// GCFreeBuffer once collected; the host counts its bytes as external
// memory, so collection keeps pace with captures in a loop that never
// yields.
v8::MaybeLocal<v8::Object> newCaptureBuffer(v8::Isolate* isolate,
                                            unsigned char* data, size_t count,
                                            void* owner) {
  return compat::newExternalBuffer(isolate, reinterpret_cast<char*>(data),
                                   count, GCFreeBuffer, owner);
}

enum class ErrorKind { kError, kRangeError };

void throwError(v8::Isolate* isolate, const std::string& message,
                ErrorKind kind = ErrorKind::kError) {
  v8::Local<v8::String> text;
  if (v8::String::NewFromUtf8(isolate, message.c_str(),
                              v8::NewStringType::kNormal)
          .ToLocal(&text)) {
    isolate->ThrowException(kind == ErrorKind::kRangeError
                                ? v8::Exception::RangeError(text)
                                : v8::Exception::Error(text));
  }
}

const char kCaptureFailedMessage[] = "the screen capture failed";
const char kWindowListFailedMessage[] = "the window list failed";
// The largest capture a Buffer can hold; a larger one is refused before
// its pixels are allocated.
constexpr int64_t kMaxCaptureBytes =
    static_cast<int64_t>(node::Buffer::kMaxLength);

void CaptureScreenSync(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  unsigned char* data = nullptr;
  void* owner = nullptr;
  int64_t count;
  std::string failure;
  try {
    // What the platform autoreleases during the capture goes with this
    // pool; the block is held by `owner`, not by the pool.
    ScopedAutoreleasePool pool;
    // Bitmaps of Buffers collected since the last capture go first, so
    // that a loop of captures reuses their memory.
    release_queue::drain();
    count = core->captureScreen(&data, &owner, kMaxCaptureBytes, &failure);
  } catch (const std::exception& e) {
    return throwError(isolate,
                      std::string(kCaptureFailedMessage) + ": " + e.what());
  }
  if (count == kCaptureTooLarge) {
    return throwError(isolate,
                      "the screen is larger than a Buffer can hold (" +
                          std::to_string(kMaxCaptureBytes) + " bytes)",
                      ErrorKind::kRangeError);
  }
  if (count == kCaptureRaised) {
    return throwError(isolate,
                      std::string(kCaptureFailedMessage) + ": " + failure);
  }
  if (count < 0 || (count > 0 && data == nullptr)) {
    core->releaseScreenShot(owner);
    return throwError(isolate, kCaptureFailedMessage);
  }
  rotatePixelBytes(data, count);
  v8::Local<v8::Object> buffer;
  if (count == 0) {
    core->releaseScreenShot(owner);
    if (node::Buffer::New(isolate, 0).ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
    return;
  }
  // On failure the host has thrown; the finaliser still runs.
  if (newCaptureBuffer(isolate, data, static_cast<size_t>(count), owner)
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

// Sets the five properties of `object` from `record` in the order name,
// top, left, width, height, as own data properties: defined as an object
// literal defines them, so accessors on Object.prototype never see them.
// False with an exception pending when the host failed.
bool defineWindowBounds(v8::Isolate* isolate, v8::Local<v8::Context> context,
                        const WindowBoundsKeys& keys,
                        const WindowBounds& record,
                        v8::Local<v8::Object> object) {
  using Key = WindowBoundsKeys;
  auto integer = [isolate](int64_t v) {
    return v8::Integer::New(isolate, static_cast<int32_t>(v));
  };
  v8::Local<v8::String> name;
  return v8::String::NewFromUtf8(isolate, record.name,
                                 v8::NewStringType::kNormal)
             .ToLocal(&name) &&
         object->CreateDataProperty(context, keys[Key::kName], name)
             .FromMaybe(false) &&
         object
             ->CreateDataProperty(context, keys[Key::kTop], integer(record.top))
             .FromMaybe(false) &&
         object
             ->CreateDataProperty(context, keys[Key::kLeft],
                                  integer(record.left))
             .FromMaybe(false) &&
         object
             ->CreateDataProperty(context, keys[Key::kWidth],
                                  integer(record.width))
             .FromMaybe(false) &&
         object
             ->CreateDataProperty(context, keys[Key::kHeight],
                                  integer(record.height))
             .FromMaybe(false);
}

void GetDesktopWindowBounds(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Holds the name texts until they have been copied into JS strings; the
  // platform's objects of this call go when it is drained, at return.
  ScopedAutoreleasePool pool;
  const WindowBoundsKeys* keys = WindowBoundsKeys::of(isolate);
  WindowList list;
  std::string failure;
  try {
    list = core->getDesktopWindowBounds(&failure);
  } catch (const std::exception& e) {
    return throwError(isolate,
                      std::string(kWindowListFailedMessage) + ": " + e.what());
  }
  if (!failure.empty()) {
    return throwError(isolate,
                      std::string(kWindowListFailedMessage) + ": " + failure);
  }
  std::vector<v8::Local<v8::Value>> elements(list.size());
  // The first object takes its shape property by property; the rest are
  // copies of it with their values written over, which keeps every object
  // in that one shape. The first exception stops the list; every record is
  // deleted whatever happens.
  bool ok = keys != nullptr;
  v8::Local<v8::Object> first;
  for (size_t i = 0; i < list.size(); ++i) {
    if (ok) {
      v8::Local<v8::Object> object =
          i == 0 ? v8::Object::New(isolate) : first->Clone();
      ok = defineWindowBounds(isolate, context, *keys, *list[i], object);
      if (i == 0) first = object;
      elements[i] = object;
    }
    delete list[i];
  }
  v8::Local<v8::Array> array;
  if (ok && compat::newArray(isolate, elements.data(), elements.size())
                .ToLocal(&array)) {
    info.GetReturnValue().Set(array);
  }
}

// Fills the exports object in the order callers enumerate it.
void init(v8::Local<v8::Object> exports) {
  core = new OmbrixCore();
  release_queue::start(v8::Isolate::GetCurrent(), releaseScreenShot);
  NODE_SET_METHOD(exports, "CaptureScreenSync", CaptureScreenSync);
  NODE_SET_METHOD(exports, "GetDesktopWindowBounds", GetDesktopWindowBounds);
}

}  // namespace

NODE_MODULE(binding, init)
