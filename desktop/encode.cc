#include "encode.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "encoding/image_encoder.h"
#include "errors.h"

namespace ombrix {
namespace {

enum class Type { kPng, kJpeg };

struct Settings {
  Type type = Type::kPng;
  int quality = 90;     // JPEG
  int compression = 6;  // PNG
};

[[noreturn]] void typeError(const Napi::Env& env, const std::string& message) {
  throw Napi::TypeError::New(env, "ombrix: " + message);
}
[[noreturn]] void rangeError(const Napi::Env& env, const std::string& message) {
  throw Napi::RangeError::New(env, "ombrix: " + message);
}

bool isObject(const Napi::Value& v) {
  return v.IsObject() && !v.IsArray() && !v.IsFunction();
}

double integer(const Napi::Value& v, const std::string& name, double lo,
               double hi) {
  if (!v.IsNumber()) typeError(v.Env(), name + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  if (!std::isfinite(d) || d != std::trunc(d) || d < lo || d > hi) {
    rangeError(v.Env(), name + " must be an integer from " +
                            std::to_string(static_cast<int64_t>(lo)) + " to " +
                            std::to_string(static_cast<int64_t>(hi)));
  }
  return d;
}

// The image's pixels, checked to hold every row it names.
RgbaView readImage(const Napi::Value& value) {
  const Napi::Env env = value.Env();
  if (!isObject(value)) {
    typeError(env, "image must be a Frame or { data, width, height, stride }");
  }
  const Napi::Object o = value.As<Napi::Object>();
  const Napi::Value data = o.Get("data");
  if (!data.IsTypedArray() ||
      data.As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array) {
    typeError(env, "image.data must be a Buffer or Uint8Array");
  }
  const Napi::Uint8Array bytes = data.As<Napi::Uint8Array>();
  RgbaView view;
  view.width =
      static_cast<int32_t>(integer(o.Get("width"), "image.width", 1, 65535));
  view.height =
      static_cast<int32_t>(integer(o.Get("height"), "image.height", 1, 65535));
  const double rowBytes = 4.0 * view.width;
  const Napi::Value stride = o.Get("stride");
  view.stride = stride.IsUndefined()
                    ? static_cast<size_t>(rowBytes)
                    : static_cast<size_t>(integer(stride, "image.stride",
                                                  rowBytes, 4294967295.0));
  const double needed =
      static_cast<double>(view.stride) * (view.height - 1) + rowBytes;
  if (static_cast<double>(bytes.ByteLength()) < needed) {
    rangeError(env, "image.data holds " + std::to_string(bytes.ByteLength()) +
                        " bytes, fewer than the " +
                        std::to_string(static_cast<int64_t>(needed)) +
                        " its rows need (a released frame holds none)");
  }
  view.pixels = bytes.Data();
  return view;
}

Settings readSettings(const Napi::Value& value) {
  const Napi::Env env = value.Env();
  Settings s;
  if (!isObject(value))
    typeError(env, "opts must be an object { type, quality, compression }");
  const Napi::Object o = value.As<Napi::Object>();
  const Napi::Value type = o.Get("type");
  const std::string name =
      type.IsString() ? type.As<Napi::String>().Utf8Value() : "";
  if (name == "png") {
    s.type = Type::kPng;
  } else if (name == "jpeg") {
    s.type = Type::kJpeg;
  } else if (type.IsString()) {
    rangeError(env, "opts.type must be 'png' or 'jpeg'");
  } else {
    typeError(env, "opts.type must be 'png' or 'jpeg'");
  }
  const Napi::Value quality = o.Get("quality");
  if (!quality.IsUndefined()) {
    s.quality = static_cast<int>(integer(quality, "opts.quality", 1, 100));
  }
  const Napi::Value compression = o.Get("compression");
  if (!compression.IsUndefined()) {
    s.compression =
        static_cast<int>(integer(compression, "opts.compression", 0, 9));
  }
  return s;
}

// Encodes the image; false with *failure set when the encoder fails
// (ERR_ENCODE) or memory runs out on the way (ERR_OUT_OF_MEMORY).
bool run(const RgbaView& image, const Settings& s, std::vector<uint8_t>* out,
         Failure* failure) {
  std::string error;
  try {
    if (s.type == Type::kPng ? encodePng(image, s.compression, out, &error)
                             : encodeJpeg(image, s.quality, out, &error)) {
      return true;
    }
    *failure = {"ERR_ENCODE", error};
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(*out);
    *failure = {"ERR_OUT_OF_MEMORY", "no memory to encode the image"};
  }
  return false;
}

// The baton: a copy of the rows in, the encoded bytes out.
class EncodeWorker : public Napi::AsyncWorker {
 public:
  EncodeWorker(Napi::Env env, const RgbaView& image, Settings settings)
      : Napi::AsyncWorker(env, "ombrix:encode"),
        settings_(settings),
        deferred_(Napi::Promise::Deferred::New(env)) {
    const size_t rowBytes = size_t{4} * static_cast<size_t>(image.width);
    pixels_.resize(rowBytes * static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
      const uint8_t* row = image.pixels + static_cast<size_t>(y) * image.stride;
      std::copy(row, row + rowBytes,
                pixels_.data() + static_cast<size_t>(y) * rowBytes);
    }
    image_ = {pixels_.data(), image.width, image.height, rowBytes};
  }

  Napi::Promise promise() { return deferred_.Promise(); }

  void Execute() override {
    encoded_ = run(image_, settings_, &out_, &failure_);
  }

  void OnOK() override {
    const Napi::Env env = Env();
    Napi::HandleScope scope(env);
    if (!encoded_) {
      deferred_.Reject(codedError(env, failure_).Value());
      return;
    }
    try {
      deferred_.Resolve(
          Napi::Buffer<uint8_t>::Copy(env, out_.data(), out_.size()));
    } catch (const Napi::Error& e) {
      // The host had no memory for the Buffer.
      deferred_.Reject(e.Value());
    }
  }

 private:
  const Settings settings_;
  Napi::Promise::Deferred deferred_;
  std::vector<uint8_t> pixels_;
  RgbaView image_;
  std::vector<uint8_t> out_;
  Failure failure_;
  bool encoded_ = false;
};

}  // namespace

Napi::Value encodeSync(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const RgbaView image = readImage(info[0]);
  const Settings settings = readSettings(info[1]);
  std::vector<uint8_t> out;
  Failure failure;
  if (!run(image, settings, &out, &failure)) throw codedError(env, failure);
  return Napi::Buffer<uint8_t>::Copy(env, out.data(), out.size());
}

Napi::Value encode(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  try {
    const RgbaView image = readImage(info[0]);
    const Settings settings = readSettings(info[1]);
    auto* worker = new EncodeWorker(env, image, settings);
    Napi::Promise promise = worker->promise();
    worker->Queue();
    return promise;
  } catch (const Napi::Error& e) {
    Napi::Promise::Deferred refused = Napi::Promise::Deferred::New(env);
    refused.Reject(e.Value());
    return refused.Promise();
  } catch (const std::bad_alloc&) {
    // No memory for the copy of the rows the worker encodes.
    Napi::Promise::Deferred refused = Napi::Promise::Deferred::New(env);
    refused.Reject(
        codedError(env, {"ERR_OUT_OF_MEMORY", "no memory for the image's rows"})
            .Value());
    return refused.Promise();
  }
}

}  // namespace ombrix
