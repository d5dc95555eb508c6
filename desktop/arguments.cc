#include "arguments.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "errors.h"

namespace ombrix {
namespace {

[[noreturn]] void typeError(const Napi::Env& env, const std::string& message) {
  throw Napi::TypeError::New(env, "ombrix: " + message);
}
[[noreturn]] void rangeError(const Napi::Env& env, const std::string& message) {
  throw Napi::RangeError::New(env, "ombrix: " + message);
}

// An integer from `lo` to `hi`: a number of another kind is a RangeError,
// anything else a TypeError.
int32_t integer(const Napi::Value& v, const std::string& name, int64_t lo,
                int64_t hi) {
  if (!v.IsNumber()) typeError(v.Env(), name + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(lo) ||
      d > static_cast<double>(hi)) {
    rangeError(v.Env(), name + " must be an integer from " +
                            std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int32_t>(d);
}

Rect readRegion(const Napi::Value& v) {
  if (!v.IsObject() || v.IsArray() || v.IsFunction()) {
    typeError(v.Env(),
              "target.region must be an object { x, y, width, height }");
  }
  const Napi::Object o = v.As<Napi::Object>();
  Rect r;
  r.x = integer(o.Get("x"), "target.region.x", INT32_MIN, INT32_MAX);
  r.y = integer(o.Get("y"), "target.region.y", INT32_MIN, INT32_MAX);
  r.width = integer(o.Get("width"), "target.region.width", 1, INT32_MAX);
  r.height = integer(o.Get("height"), "target.region.height", 1, INT32_MAX);
  return r;
}

}  // namespace

CaptureTarget readTarget(const Napi::Value& value) {
  CaptureTarget target;
  if (value.IsUndefined() || value.IsNull()) return target;
  const Napi::Env env = value.Env();
  if (!value.IsObject() || value.IsArray() || value.IsFunction()) {
    typeError(
        env, "target must be undefined, { monitor }, { region } or { window }");
  }
  const Napi::Object o = value.As<Napi::Object>();
  const bool monitor = !o.Get("monitor").IsUndefined();
  const bool region = !o.Get("region").IsUndefined();
  const bool window = !o.Get("window").IsUndefined();
  if (monitor + region + window != 1) {
    typeError(env, "target must name one of monitor, region and window");
  }
  if (window) {
    target.kind = CaptureTarget::Kind::kWindow;
    target.window = readHandle(o.Get("window"), "target.window");
    return target;
  }
  if (monitor) {
    const Napi::Value id = o.Get("monitor");
    if (!id.IsString()) typeError(env, "target.monitor must be a string");
    target.kind = CaptureTarget::Kind::kMonitor;
    target.monitor = id.As<Napi::String>().Utf8Value();
    return target;
  }
  target.kind = CaptureTarget::Kind::kRegion;
  target.region = readRegion(o.Get("region"));
  return target;
}

WindowQuery readWindowQuery(const Napi::Value& value) {
  WindowQuery query;
  if (value.IsUndefined()) return query;
  const Napi::Env env = value.Env();
  if (!value.IsObject() || value.IsArray() || value.IsFunction()) {
    typeError(env, "opts must be an object");
  }
  const Napi::Object o = value.As<Napi::Object>();
  for (auto [name, field] :
       {std::pair{"includeHidden", &query.includeHidden},
        std::pair{"allWorkspaces", &query.allWorkspaces}}) {
    const Napi::Value v = o.Get(name);
    if (v.IsUndefined()) continue;
    if (!v.IsBoolean())
      typeError(env, std::string("opts.") + name + " must be a boolean");
    *field = v.As<Napi::Boolean>().Value();
  }
  return query;
}

uint32_t readHandle(const Napi::Value& value, const char* name) {
  if (!value.IsNumber())
    typeError(value.Env(), std::string(name) + " must be a number");
  const double d = value.As<Napi::Number>().DoubleValue();
  if (!std::isfinite(d) || d != std::trunc(d) || d < -2147483648.0 ||
      d > 4294967295.0) {
    rangeError(value.Env(), std::string(name) +
                                " must be an integer from -2147483648 to "
                                "4294967295");
  }
  return static_cast<uint32_t>(static_cast<int64_t>(d));
}

Napi::Value readCaptureOptions(const Napi::Value& value) {
  const Napi::Env env = value.Env();
  if (value.IsUndefined()) return env.Undefined();
  if (!value.IsObject() || value.IsArray() || value.IsFunction()) {
    typeError(env, "opts must be an object");
  }
  const Napi::Value into = value.As<Napi::Object>().Get("into");
  if (into.IsUndefined() || into.IsNull()) return env.Undefined();
  if (!into.IsBuffer()) typeError(env, "opts.into must be a Frame");
  return into;
}

}  // namespace ombrix
