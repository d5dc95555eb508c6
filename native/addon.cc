// The Windows build's module: its record, the export table and the
// handlers. Work lives in the routines beside this file.
#include <nan.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arguments.h"
#include "capture.h"
#include "capture_blocks.h"
#include "capture_buffers.h"
#include "log_line.h"
#include "node_compat.h"
#include "save_image.h"
#include "top_level_windows.h"
#include "window_bounds_keys.h"

namespace {

// Finaliser of synchronous Buffers: the block stays the module's until
// FreeCaptureData (capture_buffers.h).
void NoopFreeBuffer(char* /*data*/, void* /*hint*/) {}

// Finaliser of asynchronous Buffers, which own their blocks; the hint is
// the block's size. The block goes back for the next capture to use.
void GCFreeBuffer(char* data, void* hint) {
  writeLogLine("GCFreeBuffer >>>>> ");
  const size_t size = reinterpret_cast<uintptr_t>(hint);
  releaseCaptureBlock(reinterpret_cast<uint8_t*>(data), size);
  releasedOwnedCaptureBuffer(size);
}

// The longest path the platform takes, in UTF-16 units: a longer one names
// no file.
constexpr int kMaxPathUnits = 32767;

// SaveImage(path, bytes): writes the encoded image in `bytes` to `path` as
// JPEG. True when the file was written; false when nothing could be decoded
// or written, the path is longer than any the platform takes, or memory ran
// out. A path holding U+0000, or bytes that are not a Buffer or other byte
// view, throw a TypeError and write nothing.
NAN_METHOD(SaveImage) {
  v8::Local<v8::String> text;
  if (!argString(info, 0, &text)) return;
  const bool tooLong = text->Length() > kMaxPathUnits;
  try {
    // Not copied when too long: it could not be saved under anyway.
    const std::string path =
        tooLong ? std::string() : utf8Of(info.GetIsolate(), text);
    if (path.find('\0') != std::string::npos) {
      return Nan::ThrowTypeError("SaveImage: the path must not contain U+0000");
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!argBytes(info, 1, "SaveImage: the image must be a Buffer or byte view",
                  &data, &size)) {
      return;
    }
    if (size > UINT32_MAX) {
      return Nan::ThrowRangeError("SaveImage: the image is larger than 4 GiB");
    }
    const bool saved = !tooLong && saveImageToFile(utf8ToWide(path), data,
                                                   static_cast<uint32_t>(size));
    info.GetReturnValue().Set(saved);
  } catch (const std::bad_alloc&) {
    info.GetReturnValue().Set(false);
  }
}

// What both captures report, synchronously thrown or passed to the callback
// (a failure as captureFailureMessage() words it).
constexpr char kCaptureTooLargeMessage[] =
    "the capture is larger than a Buffer can hold";

NAN_METHOD(CaptureScreenSync) {
  uint8_t* block = nullptr;
  const int32_t size = captureVirtualScreen(&block);
  if (size == kCaptureTooLarge) {
    return Nan::ThrowRangeError(kCaptureTooLargeMessage);
  }
  if (size < 0) return Nan::ThrowError(captureFailureMessage().c_str());
  if (static_cast<size_t>(size) > node::Buffer::kMaxLength) {
    std::free(block);
    return Nan::ThrowRangeError(kCaptureTooLargeMessage);
  }
  // Like any new capture, an empty one drops the module's hold on the last
  // block; that block and its Buffer stay as they are.
  if (size == 0) {
    dropSyncCapture();
    info.GetReturnValue().Set(Nan::NewBuffer(0).ToLocalChecked());
    return;
  }
  v8::Local<v8::Object> buffer;
  // Empty only with an exception pending, which the call then throws.
  if (newSyncCaptureBuffer(block, static_cast<size_t>(size), NoopFreeBuffer)
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

// Captures on a worker-pool thread and hands the block to a Buffer that
// frees it when collected. Only plain data crosses threads.
//
// A Worker thread can end (process.exit, terminate()) with captures in
// flight. Each capture holds a teardown hook of its environment: at teardown
// a capture the pool has not started is cancelled, no JavaScript runs for
// it, and its block is freed by whichever comes last of the hook and the
// pool's work. Where node keeps the environment until the hook is released,
// the completion releases it and the worker is deleted as usual; where it
// does not (Node 10, 12 before 12.19), the isolate may be gone when the
// completion runs, so the worker (and its request, which the loop still
// holds) is left in place rather than deleted through V8.
class CaptureWorker : public Nan::AsyncWorker {
 public:
  explicit CaptureWorker(Nan::Callback* done)
      : Nan::AsyncWorker(done),
        teardownHook(v8::Isolate::GetCurrent(), OnTeardown, this) {}

  // JavaScript thread, once the pool is done with the request (or it was
  // cancelled).
  void WorkComplete() override {
    if (!orphaned) return Nan::AsyncWorker::WorkComplete();
    teardownHook.release();
  }

  void Destroy() override {
    if (orphaned && !compat::TeardownHook::kHeld) return;
    Nan::AsyncWorker::Destroy();
  }

  // Pool thread: no V8 here.
  void Execute() override {
    size = captureVirtualScreen(&data);
    if (size == kCaptureTooLarge) {
      size = 0;
      tooLarge = true;
    } else if (size < 0) {
      SetErrorMessage(captureFailureMessage().c_str());
    } else if (static_cast<size_t>(size) > node::Buffer::kMaxLength) {
      std::free(data);
      data = nullptr;
      tooLarge = true;
    }
    if (stages.fetch_or(kExecuted) & kTornDown) freeBlock();
  }

  void HandleOKCallback() override {
    Nan::HandleScope scope;
    // The callback runs in a context of its own, as a plain Callback::Call
    // would give it, not in the worker's.
    Nan::AsyncResource context("nan:Callback:Call");
    if (tooLarge) {
      v8::Local<v8::Value> argv[] = {Nan::RangeError(kCaptureTooLargeMessage)};
      callback->Call(1, argv, &context);
      return;
    }
    v8::Local<v8::Value> argv[1];
    // Empty only when execution is ending: no JavaScript runs then.
    if (!capturedValue().ToLocal(&argv[0])) return;
    callback->Call(1, argv, &context);
  }

 private:
  enum Stage : unsigned { kExecuted = 1, kTornDown = 2 };

  // The callback's argument: a Buffer over the block, or what the host
  // threw when it refused to make one (memory ran out, the Worker is
  // ending), the block given back then by the Buffer's finaliser. Empty
  // when execution is ending, the termination left to go on. The catch
  // covers the Buffer only, never the callback.
  v8::MaybeLocal<v8::Value> capturedValue() {
    Nan::EscapableHandleScope scope;
    Nan::TryCatch refused;
    v8::Local<v8::Object> buffer;
    const bool made =
        (size == 0 ? Nan::NewBuffer(0)
                   : newOwnedCaptureBuffer(
                         data, static_cast<size_t>(size), GCFreeBuffer,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(size))))
            .ToLocal(&buffer);
    if (made) return scope.Escape(buffer);
    if (!refused.CanContinue()) {
      refused.ReThrow();
      return v8::MaybeLocal<v8::Value>();
    }
    return scope.Escape(refused.Exception());
  }

  // JavaScript thread, when the environment is torn down before this
  // capture completed.
  static void OnTeardown(void* self) {
    auto* worker = static_cast<CaptureWorker*>(self);
    worker->orphaned = true;
    // Fails, harmlessly, for a capture already running on the pool.
    uv_cancel(reinterpret_cast<uv_req_t*>(&worker->request));
    if (worker->stages.fetch_or(kTornDown) & kExecuted) worker->freeBlock();
  }

  void freeBlock() {
    std::free(data);
    data = nullptr;
  }

  uint8_t* data = nullptr;
  int32_t size = 0;
  bool tooLarge = false;
  // Set by OnTeardown: the environment is going and no JavaScript may run.
  bool orphaned = false;
  // Which of the pool's work and the teardown have happened: the second to
  // come frees the block, which no Buffer will take.
  std::atomic<unsigned> stages{0};
  compat::TeardownHook teardownHook;
};

NAN_METHOD(CaptureScreen) {
  // Checked now: a non-function would otherwise be called later, outside
  // any JavaScript caller.
  if (!info[0]->IsFunction()) {
    return Nan::ThrowTypeError("CaptureScreen expects a callback function");
  }
  auto* callback = new Nan::Callback(info[0].As<v8::Function>());
  Nan::AsyncQueueWorker(new CaptureWorker(callback));
}

NAN_METHOD(FreeCaptureData) { giveUpSyncCapture(info.GetIsolate()); }

// Sets an array of the given system metrics as the result, read in order.
// Its elements are made as an array literal's are, so accessors on
// Array.prototype never see them.
template <size_t N>
void returnMetrics(const Nan::FunctionCallbackInfo<v8::Value>& info,
                   const int (&metrics)[N]) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Value> values[N];
  for (size_t i = 0; i < N; ++i) {
    values[i] = v8::Integer::New(isolate, GetSystemMetrics(metrics[i]));
  }
  v8::Local<v8::Array> array;
  if (compat::newArray(isolate, values, N).ToLocal(&array)) {
    info.GetReturnValue().Set(array);
  }
}

NAN_METHOD(GetVirtualScreenSize) {
  returnMetrics(info, {SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN});
}

NAN_METHOD(GetVirtualScreenRect) {
  returnMetrics(info, {SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN,
                       SM_CYVIRTUALSCREEN});
}

// Every argument is converted before any window is touched; a conversion
// that throws leaves the exception to the caller.
NAN_METHOD(SetWindowRect) {
  int32_t handle, x, y, width, height;
  bool repaint;
  if (!argInt32(info, 0, &handle) || !argInt32(info, 1, &x) ||
      !argInt32(info, 2, &y) || !argInt32(info, 3, &width) ||
      !argInt32(info, 4, &height) || !argBool(info, 5, &repaint)) {
    return;
  }
  moveWindow(windowFromHandle(handle), x, y, width, height, repaint);
}

// The class name as a JS string: one byte a character when every unit fits,
// as plain ASCII names do, else the UTF-16 units as they are.
v8::MaybeLocal<v8::String> classNameString(v8::Isolate* isolate,
                                           const std::u16string& name) {
  const int length = static_cast<int>(name.size());
  uint8_t narrow[256];
  bool oneByte = name.size() <= sizeof narrow;
  for (size_t i = 0; oneByte && i < name.size(); ++i) {
    oneByte = name[i] < 0x100;
    narrow[i] = static_cast<uint8_t>(name[i]);
  }
  if (oneByte) {
    return v8::String::NewFromOneByte(isolate, narrow,
                                      v8::NewStringType::kNormal, length);
  }
  return v8::String::NewFromTwoByte(
      isolate, reinterpret_cast<const uint16_t*>(name.data()),
      v8::NewStringType::kNormal, length);
}

// Sets the five properties of `bounds` in the order top, left, width,
// height, name, as own data properties: defined as an object literal
// defines them, so accessors on Object.prototype never see them. False
// with an exception pending when the host failed.
bool defineWindowBounds(v8::Isolate* isolate, v8::Local<v8::Context> context,
                        const WindowBoundsKeys& keys, const WindowBounds& w,
                        v8::Local<v8::Object> bounds) {
  using Key = WindowBoundsKeys;
  v8::Local<v8::String> name;
  return bounds
             ->CreateDataProperty(context, keys[Key::kTop],
                                  v8::Integer::New(isolate, w.top))
             .FromMaybe(false) &&
         bounds
             ->CreateDataProperty(context, keys[Key::kLeft],
                                  v8::Integer::New(isolate, w.left))
             .FromMaybe(false) &&
         bounds
             ->CreateDataProperty(context, keys[Key::kWidth],
                                  v8::Integer::New(isolate, w.width))
             .FromMaybe(false) &&
         bounds
             ->CreateDataProperty(context, keys[Key::kHeight],
                                  v8::Integer::New(isolate, w.height))
             .FromMaybe(false) &&
         classNameString(isolate, w.name).ToLocal(&name) &&
         bounds->CreateDataProperty(context, keys[Key::kName], name)
             .FromMaybe(false);
}

NAN_METHOD(GetDesktopWindowBounds) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const WindowBoundsKeys* keys = WindowBoundsKeys::of(isolate);
  if (keys == nullptr) return;
  const std::vector<WindowBounds> windows = listDesktopWindows();
  std::vector<v8::Local<v8::Value>> elements(windows.size());
  // The first object takes its shape property by property; the rest are
  // copies of it with their values written over, which keeps every object
  // in that one shape.
  v8::Local<v8::Object> first;
  for (size_t i = 0; i < windows.size(); ++i) {
    v8::Local<v8::Object> bounds =
        i == 0 ? v8::Object::New(isolate) : first->Clone();
    if (!defineWindowBounds(isolate, context, *keys, windows[i], bounds)) {
      return;  // the first exception stops the list
    }
    if (i == 0) first = bounds;
    elements[i] = bounds;
  }
  v8::Local<v8::Array> array;
  if (compat::newArray(isolate, elements.data(), elements.size())
          .ToLocal(&array)) {
    info.GetReturnValue().Set(array);
  }
}

NAN_METHOD(SetWindowOpacity) {
  int32_t handle, alpha;
  if (!argInt32(info, 0, &handle) || !argInt32(info, 1, &alpha)) return;
  setWindowOpacity(windowFromHandle(handle), alpha);
}

void exportFunction(v8::Local<v8::Object> exports, const char* name,
                    Nan::FunctionCallback handler) {
  v8::Local<v8::Function> function =
      Nan::GetFunction(Nan::New<v8::FunctionTemplate>(handler))
          .ToLocalChecked();
  Nan::Set(exports, Nan::New(name).ToLocalChecked(), function);
}

// At the teardown of the environment the module loaded in, which is the
// only one it can load in: blocks kept for later captures would never be
// taken again, nor would the collection that gives up the last ones come.
void OnModuleTeardown(void* /*arg*/) {
  stopKeepingCaptureBlocks();
  letGoOfSyncCapturesAtTeardown();
}

// Fills the exports object in the order callers enumerate it.
void init(v8::Local<v8::Object> exports) {
  node::AddEnvironmentCleanupHook(v8::Isolate::GetCurrent(), OnModuleTeardown,
                                  nullptr);
  exportFunction(exports, "SaveImage", SaveImage);
  exportFunction(exports, "CaptureScreenSync", CaptureScreenSync);
  exportFunction(exports, "CaptureScreen", CaptureScreen);
  exportFunction(exports, "GetVirtualScreenSize", GetVirtualScreenSize);
  exportFunction(exports, "GetVirtualScreenRect", GetVirtualScreenRect);
  exportFunction(exports, "SetWindowRect", SetWindowRect);
  exportFunction(exports, "GetDesktopWindowBounds", GetDesktopWindowBounds);
  exportFunction(exports, "SetWindowOpacity", SetWindowOpacity);
  exportFunction(exports, "FreeCaptureData", FreeCaptureData);
}

}  // namespace

NODE_MODULE(ombrix, init)
