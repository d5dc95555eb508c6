// The macOS build's module: its record, the export table and the two
// handlers, over the host's V8 and node interfaces. Work lives in core/.
#include <node.h>
#include <node_buffer.h>

#include <cstdio>
#include <string>

#include "OmbrixCore.h"
#include "ScopedAutoreleasePool.h"
#include "WindowBounds.h"
#include "rotate_pixels.h"

namespace {

// Made by init, never deleted; touched only on the JavaScript thread.
OmbrixCore* core = nullptr;

// Finaliser of capture Buffers: each holds a reference to the bitmap
// representation that owns its bytes (the hint), given up here.
void GCFreeBuffer(char* /*data*/, void* hint) {
  std::puts("GCFreeBuffer >>>>> ");
  core->releaseScreenShot(hint);
}

void throwError(v8::Isolate* isolate, const std::string& message,
                v8::Local<v8::Value> (*make)(v8::Local<v8::String>) =
                    v8::Exception::Error) {
  v8::Local<v8::String> text;
  if (v8::String::NewFromUtf8(isolate, message.c_str()).ToLocal(&text)) {
    isolate->ThrowException(make(text));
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
    count = core->captureScreen(&data, &owner, kMaxCaptureBytes, &failure);
  } catch (const std::exception& e) {
    return throwError(isolate,
                      std::string(kCaptureFailedMessage) + ": " + e.what());
  }
  if (count == kCaptureTooLarge) {
    return throwError(isolate,
                      "the screen is larger than a Buffer can hold (" +
                          std::to_string(kMaxCaptureBytes) + " bytes)",
                      v8::Exception::RangeError);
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
  // On failure the host has thrown and already called the finaliser.
  if (node::Buffer::New(isolate, reinterpret_cast<char*>(data),
                        static_cast<size_t>(count), GCFreeBuffer, owner)
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

bool setProperty(v8::Isolate* isolate, v8::Local<v8::Context> context,
                 v8::Local<v8::Object> object, const char* key,
                 v8::Local<v8::Value> value) {
  v8::Local<v8::String> name;
  return v8::String::NewFromUtf8(isolate, key).ToLocal(&name) &&
         object->Set(context, name, value).FromMaybe(false);
}

// The window-bounds object of `record`, its properties in the order
// callers enumerate them; false when the host has thrown.
bool windowObject(v8::Isolate* isolate, v8::Local<v8::Context> context,
                  const WindowBounds& record, v8::Local<v8::Object>* out) {
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  v8::Local<v8::String> name;
  auto integer = [isolate](int64_t v) {
    return v8::Integer::New(isolate, static_cast<int32_t>(v));
  };
  if (!v8::String::NewFromUtf8(isolate, record.name).ToLocal(&name) ||
      !setProperty(isolate, context, object, "name", name) ||
      !setProperty(isolate, context, object, "top", integer(record.top)) ||
      !setProperty(isolate, context, object, "left", integer(record.left)) ||
      !setProperty(isolate, context, object, "width", integer(record.width)) ||
      !setProperty(isolate, context, object, "height",
                   integer(record.height))) {
    return false;
  }
  *out = object;
  return true;
}

void GetDesktopWindowBounds(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Holds the name texts until they have been copied into JS strings; the
  // platform's objects of this call go when it is drained, at return.
  ScopedAutoreleasePool pool;
  v8::Local<v8::Array> result = v8::Array::New(isolate, 0);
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
  bool ok = true;
  for (size_t i = 0; i < list.size(); ++i) {
    v8::Local<v8::Object> object;
    ok =
        ok && windowObject(isolate, context, *list[i], &object) &&
        result->Set(context, static_cast<uint32_t>(i), object).FromMaybe(false);
    delete list[i];
  }
  if (ok) info.GetReturnValue().Set(result);
}

// Fills the exports object in the order callers enumerate it.
void init(v8::Local<v8::Object> exports) {
  core = new OmbrixCore();
  NODE_SET_METHOD(exports, "CaptureScreenSync", CaptureScreenSync);
  NODE_SET_METHOD(exports, "GetDesktopWindowBounds", GetDesktopWindowBounds);
}

}  // namespace

NODE_MODULE(binding, init)
