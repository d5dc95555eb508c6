#include "capture.h"

#include <algorithm>
#include <cstdlib>

#include "arguments.h"
#include "backend.h"
#include "describe.h"
#include "errors.h"
#include "frame_memory.h"

namespace ombrix {
namespace {

// { data, width, height, stride, bounds, scale }, taking image's pixels
// (the block `reused` holds, when the capture read into it).
Napi::Object frameValue(Napi::Env env, Image* image, ReusedBlock* reused) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("data", adoptPixels(env, image, reused));
  o.Set("width", image->width);
  o.Set("height", image->height);
  o.Set("stride", static_cast<double>(image->stride));
  o.Set("bounds", rectValue(env, image->bounds));
  o.Set("scale", image->scale);
  return o;
}

// The baton: the target read on the JavaScript thread, the image made on
// the pool, the value made back on the JavaScript thread.
class CaptureWorker : public Napi::AsyncWorker {
 public:
  CaptureWorker(Napi::Env env, CaptureTarget target, ReusedBlock reused)
      : Napi::AsyncWorker(env, "ombrix:capture"),
        target_(std::move(target)),
        deferred_(Napi::Promise::Deferred::New(env)),
        reused_(std::move(reused)) {
    reused_.offerTo(&image_);
    offered_ = image_.pixels;
  }
  ~CaptureWorker() override {
    if (image_.pixels != offered_) std::free(image_.pixels);
  }

  Napi::Promise promise() { return deferred_.Promise(); }

  void Execute() override {
    captured_ = platformBackend().capture(target_, &image_, &failure_);
  }

  void OnOK() override {
    const Napi::Env env = Env();
    Napi::HandleScope scope(env);
    if (!captured_) {
      deferred_.Reject(codedError(env, failure_).Value());
      return;
    }
    deferred_.Resolve(frameValue(env, &image_, &reused_));
  }

 private:
  const CaptureTarget target_;
  Napi::Promise::Deferred deferred_;
  ReusedBlock reused_;
  Image image_;
  const uint8_t* offered_ = nullptr;
  Failure failure_;
  bool captured_ = false;
};

}  // namespace

// The data of a frame whose other fields go into `fields`, a Float64Array
// of at least kFrameFields: width, height, stride, bounds' x, y, width and
// height, scale. A frame made by JavaScript from them costs a capture loop
// less than the properties set one by one through Node-API.
constexpr size_t kFrameFields = 8;
Napi::Value frameFields(Napi::Env env, Image* image, ReusedBlock* reused,
                        Napi::Float64Array fields) {
  double* to = fields.Data();
  const double values[kFrameFields] = {
      static_cast<double>(image->width),
      static_cast<double>(image->height),
      static_cast<double>(image->stride),
      static_cast<double>(image->bounds.x),
      static_cast<double>(image->bounds.y),
      static_cast<double>(image->bounds.width),
      static_cast<double>(image->bounds.height),
      image->scale};
  std::copy(values, values + kFrameFields, to);
  return adoptPixels(env, image, reused);
}

Napi::Value captureSync(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const CaptureTarget target = readTarget(info[0]);
  const Napi::Value into = readCaptureOptions(info[1]);
  Napi::Float64Array fields;
  if (info[2].IsTypedArray() &&
      info[2].As<Napi::TypedArray>().TypedArrayType() == napi_float64_array &&
      info[2].As<Napi::Float64Array>().ElementLength() >= kFrameFields) {
    fields = info[2].As<Napi::Float64Array>();
  }
  ReusedBlock reused;
  if (into.IsBuffer()) reused = takeForReuse(into.As<Napi::Buffer<uint8_t>>());
  if (!reused.held()) reused = takeReleased(env);
  Image image;
  reused.offerTo(&image);
  const uint8_t* offered = image.pixels;
  Failure failure;
  if (!platformBackend().capture(target, &image, &failure)) {
    throw codedError(env, failure);
  }
  if (image.pixels != offered) {
    // Another size: a new block, and the offered one let go.
    reused = ReusedBlock();
  }
  if (!fields.IsEmpty()) return frameFields(env, &image, &reused, fields);
  return frameValue(env, &image, &reused);
}

Napi::Value capture(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  CaptureTarget target;
  ReusedBlock reused;
  try {
    target = readTarget(info[0]);
    const Napi::Value into = readCaptureOptions(info[1]);
    if (into.IsBuffer())
      reused = takeForReuse(into.As<Napi::Buffer<uint8_t>>());
    if (!reused.held()) reused = takeReleased(env);
  } catch (const Napi::Error& e) {
    // A Promise-returning function rejects on bad arguments, as Node's own
    // do.
    Napi::Promise::Deferred refused = Napi::Promise::Deferred::New(env);
    refused.Reject(e.Value());
    return refused.Promise();
  }
  auto* worker = new CaptureWorker(env, std::move(target), std::move(reused));
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

Napi::Value releaseFrameData(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (!info[0].IsBuffer()) {
    throw Napi::TypeError::New(env, "ombrix: data must be a frame's Buffer");
  }
  return Napi::Boolean::New(env,
                            releasePixels(info[0].As<Napi::Buffer<uint8_t>>()));
}

}  // namespace ombrix
