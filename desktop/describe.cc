#include "describe.h"

#include "backend.h"

namespace ombrix {

Napi::Object rectValue(Napi::Env env, const Rect& r) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("x", r.x);
  o.Set("y", r.y);
  o.Set("width", r.width);
  o.Set("height", r.height);
  return o;
}

Napi::Value capabilities(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const Capabilities c = platformBackend().capabilities();
  Napi::Object o = Napi::Object::New(env);
  o.Set("session", c.session);
  o.Set("windows", c.windows);
  o.Set("move", c.move);
  o.Set("opacity", c.opacity);
  o.Set("windowCapture", c.windowCapture);
  o.Set("permission", c.permission);
  return o;
}

Napi::Value listMonitors(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const std::vector<Monitor> monitors = platformBackend().monitors();
  Napi::Array list = Napi::Array::New(env, monitors.size());
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    Napi::Object o = Napi::Object::New(env);
    o.Set("id", m.id);
    o.Set("name", m.name);
    o.Set("bounds", rectValue(env, m.bounds));
    o.Set("workArea",
          m.workArea ? Napi::Value(rectValue(env, *m.workArea)) : env.Null());
    o.Set("scale", m.scale);
    o.Set("pixelWidth", m.pixelWidth);
    o.Set("pixelHeight", m.pixelHeight);
    o.Set("rotation", m.rotation);
    o.Set("refreshRate",
          m.refreshRate ? Napi::Value(Napi::Number::New(env, *m.refreshRate))
                        : env.Null());
    o.Set("primary", m.primary);
    list.Set(static_cast<uint32_t>(i), o);
  }
  return list;
}

}  // namespace ombrix
