#include "windows.h"

#include "arguments.h"
#include "backend.h"
#include "describe.h"

namespace ombrix {
namespace {

template <typename T, typename Make>
Napi::Value orNull(Napi::Env env, const std::optional<T>& v, Make&& make) {
  return v ? Napi::Value(make(*v)) : env.Null();
}

Napi::Value stringOrNull(Napi::Env env, const std::optional<std::string>& v) {
  return orNull(
      env, v, [&](const std::string& s) { return Napi::String::New(env, s); });
}

Napi::Value booleanOrNull(Napi::Env env, const std::optional<bool>& v) {
  return orNull(env, v, [&](bool b) { return Napi::Boolean::New(env, b); });
}

// { handle, title, className, app: { name, pid, path, bundleId }, bounds,
//   contentBounds, monitorId, z, minimized, maximized, fullscreen, focused,
//   visible, onCurrentWorkspace, missing }
Napi::Object windowValue(Napi::Env env, const WindowInfo& w) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("handle", w.handle);
  o.Set("title", stringOrNull(env, w.title));
  o.Set("className", stringOrNull(env, w.className));
  Napi::Object app = Napi::Object::New(env);
  app.Set("name", stringOrNull(env, w.appName));
  app.Set("pid", orNull(env, w.appPid, [&](int64_t pid) {
            return Napi::Number::New(env, static_cast<double>(pid));
          }));
  app.Set("path", stringOrNull(env, w.appPath));
  app.Set("bundleId", stringOrNull(env, w.appBundleId));
  o.Set("app", app);
  o.Set("bounds", rectValue(env, w.bounds));
  o.Set("contentBounds", orNull(env, w.contentBounds, [&](const Rect& r) {
          return rectValue(env, r);
        }));
  o.Set("monitorId", stringOrNull(env, w.monitorId));
  o.Set("z", w.z);
  o.Set("minimized", booleanOrNull(env, w.minimized));
  o.Set("maximized", booleanOrNull(env, w.maximized));
  o.Set("fullscreen", booleanOrNull(env, w.fullscreen));
  o.Set("focused", booleanOrNull(env, w.focused));
  o.Set("visible", w.visible);
  o.Set("onCurrentWorkspace", booleanOrNull(env, w.onCurrentWorkspace));
  Napi::Array missing = Napi::Array::New(env, w.missing.size());
  for (size_t i = 0; i < w.missing.size(); ++i) {
    missing.Set(static_cast<uint32_t>(i), w.missing[i]);
  }
  o.Set("missing", missing);
  return o;
}

Napi::Array listValue(Napi::Env env, const std::vector<WindowInfo>& windows) {
  Napi::Array list = Napi::Array::New(env, windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    list.Set(static_cast<uint32_t>(i), windowValue(env, windows[i]));
  }
  return list;
}

// The baton of listWindows: the query in, the list made on the pool.
class ListWorker : public Napi::AsyncWorker {
 public:
  ListWorker(Napi::Env env, WindowQuery query)
      : Napi::AsyncWorker(env, "ombrix:listWindows"),
        query_(query),
        deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() { return deferred_.Promise(); }

  void Execute() override { windows_ = platformBackend().windows(query_); }

  void OnOK() override {
    Napi::HandleScope scope(Env());
    deferred_.Resolve(listValue(Env(), windows_));
  }

 private:
  const WindowQuery query_;
  Napi::Promise::Deferred deferred_;
  std::vector<WindowInfo> windows_;
};

}  // namespace

Napi::Value listWindowsSync(const Napi::CallbackInfo& info) {
  const WindowQuery query = readWindowQuery(info[0]);
  return listValue(info.Env(), platformBackend().windows(query));
}

Napi::Value listWindows(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  WindowQuery query;
  try {
    query = readWindowQuery(info[0]);
  } catch (const Napi::Error& e) {
    Napi::Promise::Deferred refused = Napi::Promise::Deferred::New(env);
    refused.Reject(e.Value());
    return refused.Promise();
  }
  auto* worker = new ListWorker(env, query);
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

Napi::Value getWindow(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const uint32_t handle = readHandle(info[0]);
  const std::optional<WindowInfo> w = platformBackend().window(handle);
  return w ? Napi::Value(windowValue(env, *w)) : env.Null();
}

}  // namespace ombrix
