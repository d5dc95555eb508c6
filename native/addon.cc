// The Windows build's module: its record, the export table and the
// handlers. Work lives in the routines beside this file.
#include <nan.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "arguments.h"
#include "capture.h"
#include "capture_blocks.h"
#include "save_image.h"
#include "top_level_windows.h"

namespace {

// The block of the most recent synchronous capture and its size, until
// FreeCaptureData. Touched only on the JavaScript thread.
uint8_t* captureData = nullptr;
size_t captureSize = 0;

// The ArrayBuffer of the most recent synchronous Buffer, held weakly so that
// FreeCaptureData can detach it before freeing the block under it. Never
// destroyed: the isolate is gone by the time static destructors run.
v8::Global<v8::ArrayBuffer>& captureBuffer() {
  static auto* buffer = new v8::Global<v8::ArrayBuffer>;
  return *buffer;
}

// Finaliser of synchronous Buffers: the block belongs to captureData.
void NoopFreeBuffer(char* /*data*/, void* /*hint*/) {}

// Finaliser of asynchronous Buffers, which own their blocks; the hint is
// the block's size. The block goes back for the next capture to use.
void GCFreeBuffer(char* data, void* hint) {
  std::printf("GCFreeBuffer >>>>> \n");
  releaseCaptureBlock(reinterpret_cast<uint8_t*>(data),
                      reinterpret_cast<uintptr_t>(hint));
}

// SaveImage(path, bytes): writes the encoded image in `bytes` to `path` as
// JPEG. True when the file was written; false when nothing could be decoded
// or written. A path holding U+0000, or bytes that are not a Buffer or other
// byte view, throw a TypeError and write nothing.
NAN_METHOD(SaveImage) {
  std::string path;
  if (!argString(info, 0, &path)) return;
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
  const bool saved =
      saveImageToFile(utf8ToWide(path), data, static_cast<uint32_t>(size));
  info.GetReturnValue().Set(saved);
}

// What both captures report, synchronously thrown or passed to the callback.
constexpr char kCaptureFailed[] = "the screen capture failed";
constexpr char kCaptureTooLarge[] =
    "the capture is larger than a Buffer can hold";

NAN_METHOD(CaptureScreenSync) {
  uint8_t* block = captureData;
  const int32_t size = captureVirtualScreen(&block);
  if (size < 0) return Nan::ThrowError(kCaptureFailed);
  if (static_cast<size_t>(size) > node::Buffer::kMaxLength) {
    std::free(block);
    return Nan::ThrowRangeError(kCaptureTooLarge);
  }
  // Like any new capture, an empty one drops the module's hold on the last
  // block; that block and its Buffer stay as they are.
  captureData = block;
  captureSize = static_cast<size_t>(size);
  captureBuffer().Reset();
  if (size == 0) {
    info.GetReturnValue().Set(Nan::NewBuffer(0).ToLocalChecked());
    return;
  }
  v8::Local<v8::Object> buffer =
      Nan::NewBuffer(reinterpret_cast<char*>(captureData),
                     static_cast<size_t>(size), NoopFreeBuffer, nullptr)
          .ToLocalChecked();
  captureBuffer().Reset(info.GetIsolate(),
                        buffer.As<v8::Uint8Array>()->Buffer());
  captureBuffer().SetWeak();
  info.GetReturnValue().Set(buffer);
}

// Captures on a worker-pool thread and hands the block to a Buffer that
// frees it when collected. Only plain data crosses threads.
class CaptureWorker : public Nan::AsyncWorker {
 public:
  explicit CaptureWorker(Nan::Callback* done) : Nan::AsyncWorker(done) {}

  // Pool thread: no V8 here.
  void Execute() override {
    size = captureVirtualScreen(&data);
    if (size < 0) {
      SetErrorMessage(kCaptureFailed);
    } else if (static_cast<size_t>(size) > node::Buffer::kMaxLength) {
      std::free(data);
      data = nullptr;
      tooLarge = true;
    }
  }

  void HandleOKCallback() override {
    Nan::HandleScope scope;
    // The callback runs in a context of its own, as a plain Callback::Call
    // would give it, not in the worker's.
    Nan::AsyncResource context("nan:Callback:Call");
    if (tooLarge) {
      v8::Local<v8::Value> argv[] = {Nan::RangeError(kCaptureTooLarge)};
      callback->Call(1, argv, &context);
      return;
    }
    v8::Local<v8::Object> buffer =
        size == 0 ? Nan::NewBuffer(0).ToLocalChecked()
                  : Nan::NewBuffer(
                        reinterpret_cast<char*>(data),
                        static_cast<size_t>(size), GCFreeBuffer,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(size)))
                        .ToLocalChecked();
    v8::Local<v8::Value> argv[] = {buffer};
    callback->Call(1, argv, &context);
  }

 private:
  uint8_t* data = nullptr;
  int32_t size = 0;
  bool tooLarge = false;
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

NAN_METHOD(FreeCaptureData) {
  // Detach first, so the Buffer reads as empty instead of freed memory.
  if (!captureBuffer().IsEmpty()) {
    v8::Local<v8::ArrayBuffer> buffer = captureBuffer().Get(info.GetIsolate());
    // Node sets no detach key on Buffers; a refusal would leave the view
    // as it is, which is no worse than before.
    if (buffer->IsDetachable()) {
      buffer->Detach(v8::Local<v8::Value>()).FromMaybe(false);
    }
    captureBuffer().Reset();
  }
  // Kept for the next capture of the same size.
  releaseCaptureBlock(captureData, captureSize);
  captureData = nullptr;
}

// Sets an array of the given system metrics as the result, each read just
// before its element is stored.
template <size_t N>
void returnMetrics(const Nan::FunctionCallbackInfo<v8::Value>& info,
                   const int (&metrics)[N]) {
  v8::Local<v8::Array> result = Nan::New<v8::Array>();
  for (uint32_t i = 0; i < N; ++i) {
    Nan::Set(result, i, Nan::New<v8::Int32>(GetSystemMetrics(metrics[i])));
  }
  info.GetReturnValue().Set(result);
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

NAN_METHOD(GetDesktopWindowBounds) {
  const std::vector<WindowBounds> windows = listDesktopWindows();
  v8::Local<v8::Array> result = Nan::New<v8::Array>();
  uint32_t index = 0;
  for (const WindowBounds& w : windows) {
    v8::Local<v8::Object> bounds = Nan::New<v8::Object>();
    Nan::Set(bounds, Nan::New("top").ToLocalChecked(), Nan::New(w.top));
    Nan::Set(bounds, Nan::New("left").ToLocalChecked(), Nan::New(w.left));
    Nan::Set(bounds, Nan::New("width").ToLocalChecked(), Nan::New(w.width));
    Nan::Set(bounds, Nan::New("height").ToLocalChecked(), Nan::New(w.height));
    // UTF-16 straight from the platform: any class name comes through as
    // itself.
    Nan::Set(bounds, Nan::New("name").ToLocalChecked(),
             Nan::New(reinterpret_cast<const uint16_t*>(w.name.data()),
                      static_cast<int>(w.name.size()))
                 .ToLocalChecked());
    Nan::Set(result, index++, bounds);
  }
  info.GetReturnValue().Set(result);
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

// Fills the exports object in the order callers enumerate it.
void init(v8::Local<v8::Object> exports) {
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
