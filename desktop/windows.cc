/*
 * Turns the backend's window records into JavaScript objects, either within the call or through a
 * promise settled later. Arguments are read on the JavaScript thread, platformBackend() supplies
 * the WindowInfo records, and windowValue makes an object of each, with null for an optional value
 * that is not set, so that the objects all have the same properties. For the promise, ListWorker
 * gets the records on a pool thread and makes the objects back on the JavaScript thread, the only
 * one where that is allowed.
 */
#include "windows.h"

#include "arguments.h"
#include "backend.h"

namespace ombrix {
namespace {

template <typename T, typename Make>
Napi::Value orNull(Napi::Env env, const std::optional<T>& v, Make&& make) {
  // `make` runs only when there is a value, so it may use its argument unchecked. The explicit
  // Napi::Value gives both branches one type, whatever `make` returns.
  return v ? Napi::Value(make(*v)) : env.Null();
}

Napi::Value stringOrNull(Napi::Env env, const std::optional<std::string>& v) {
  return orNull(
      env, v, [&](const std::string& s) { return Napi::String::New(env, s); });
}

Napi::Value booleanOrNull(Napi::Env env, const std::optional<bool>& v) {
  return orNull(env, v, [&](bool b) { return Napi::Boolean::New(env, b); });
}

// The property names of a window's value, made once for a whole list:
// each named set would otherwise make (and look up) its name again, which
// is most of the time a list of a thousand windows spends here.
struct WindowKeys {
  // The members are local handles, valid only within the handle scope they were made in. They are
  // therefore made anew for each call and cannot be kept in a static for the next one.
  explicit WindowKeys(Napi::Env env)
      : handle(key(env, "handle")),
        title(key(env, "title")),
        className(key(env, "className")),
        app(key(env, "app")),
        name(key(env, "name")),
        pid(key(env, "pid")),
        path(key(env, "path")),
        bundleId(key(env, "bundleId")),
        bounds(key(env, "bounds")),
        contentBounds(key(env, "contentBounds")),
        monitorId(key(env, "monitorId")),
        z(key(env, "z")),
        minimized(key(env, "minimized")),
        maximized(key(env, "maximized")),
        fullscreen(key(env, "fullscreen")),
        focused(key(env, "focused")),
        visible(key(env, "visible")),
        onCurrentWorkspace(key(env, "onCurrentWorkspace")),
        missing(key(env, "missing")),
        x(key(env, "x")),
        y(key(env, "y")),
        width(key(env, "width")),
        height(key(env, "height")) {}

  static Napi::String key(Napi::Env env, const char* name) {
    return Napi::String::New(env, name);
  }

  Napi::String handle, title, className, app, name, pid, path, bundleId, bounds,
      contentBounds, monitorId, z, minimized, maximized, fullscreen, focused,
      visible, onCurrentWorkspace, missing, x, y, width, height;
};

// { x, y, width, height }
Napi::Object rectOf(Napi::Env env, const WindowKeys& k, const Rect& r) {
  Napi::Object o = Napi::Object::New(env);
  o.Set(k.x, Napi::Number::New(env, r.x));
  o.Set(k.y, Napi::Number::New(env, r.y));
  o.Set(k.width, Napi::Number::New(env, r.width));
  o.Set(k.height, Napi::Number::New(env, r.height));
  return o;
}

// { handle, title, className, app: { name, pid, path, bundleId }, bounds,
//   contentBounds, monitorId, z, minimized, maximized, fullscreen, focused,
//   visible, onCurrentWorkspace, missing }
Napi::Object windowValue(Napi::Env env, const WindowKeys& k,
                         const WindowInfo& w) {
  Napi::Object o = Napi::Object::New(env);
  o.Set(k.handle, Napi::Number::New(env, w.handle));
  o.Set(k.title, stringOrNull(env, w.title));
  o.Set(k.className, stringOrNull(env, w.className));
  Napi::Object app = Napi::Object::New(env);
  app.Set(k.name, stringOrNull(env, w.appName));
  app.Set(k.pid, orNull(env, w.appPid, [&](int64_t pid) {
            // A JavaScript number is a double, which holds whole numbers exactly up to 2^53, far
            // beyond a 32-bit Windows process id.
            return Napi::Number::New(env, static_cast<double>(pid));
          }));
  app.Set(k.path, stringOrNull(env, w.appPath));
  app.Set(k.bundleId, stringOrNull(env, w.appBundleId));
  o.Set(k.app, app);
  o.Set(k.bounds, rectOf(env, k, w.bounds));
  o.Set(k.contentBounds, orNull(env, w.contentBounds, [&](const Rect& r) {
          return rectOf(env, k, r);
        }));
  o.Set(k.monitorId, stringOrNull(env, w.monitorId));
  o.Set(k.z, Napi::Number::New(env, w.z));
  o.Set(k.minimized, booleanOrNull(env, w.minimized));
  o.Set(k.maximized, booleanOrNull(env, w.maximized));
  o.Set(k.fullscreen, booleanOrNull(env, w.fullscreen));
  o.Set(k.focused, booleanOrNull(env, w.focused));
  o.Set(k.visible, Napi::Boolean::New(env, w.visible));
  o.Set(k.onCurrentWorkspace, booleanOrNull(env, w.onCurrentWorkspace));
  // Names the properties the backend tried and failed to read, with a path for nested ones such as
  // "app.path". A script can so tell a failed read from a null that has another cause, such as the
  // monitorId of a window on no monitor.
  Napi::Array missing = Napi::Array::New(env, w.missing.size());
  for (size_t i = 0; i < w.missing.size(); ++i) {
    missing.Set(static_cast<uint32_t>(i), w.missing[i]);
  }
  o.Set(k.missing, missing);
  return o;
}

Napi::Array listValue(Napi::Env env, const std::vector<WindowInfo>& windows) {
  const WindowKeys keys(env);
  Napi::Array list = Napi::Array::New(env, windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    list.Set(static_cast<uint32_t>(i), windowValue(env, keys, windows[i]));
  }
  return list;
}

// The baton of listWindows: the query in, the list made on the pool.
class ListWorker : public Napi::AsyncWorker {
 public:
  // Runs on the JavaScript thread, where the promise has to be made. The query is copied into the
  // worker because the call's arguments are no longer there when the pool gets to it.
  ListWorker(Napi::Env env, WindowQuery query)
      : Napi::AsyncWorker(env, "ombrix:listWindows"),
        query_(query),
        deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() { return deferred_.Promise(); }

  // Runs on a pool thread, so it must not touch any Napi value, `deferred_` included. `windows_`
  // needs no lock: OnOK reads it only after this has returned.
  void Execute() override { windows_ = platformBackend().windows(query_); }

  void OnOK() override {
    // Releases the many handles a long list takes as soon as the promise is resolved.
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
  // An error thrown for a bad argument goes straight to the caller here, where listWindows turns
  // it into a rejection. The walk then holds up the JavaScript thread until it is done.
  const WindowQuery query = readWindowQuery(info[0]);
  return listValue(info.Env(), platformBackend().windows(query));
}

Napi::Value listWindows(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  WindowQuery query;
  // Gives callers a single way to see errors: a bad query rejects the promise instead of throwing
  // from the call. Nothing has been queued by then.
  try {
    query = readWindowQuery(info[0]);
  } catch (const Napi::Error& e) {
    Napi::Promise::Deferred refused = Napi::Promise::Deferred::New(env);
    refused.Reject(e.Value());
    return refused.Promise();
  }
  auto* worker = new ListWorker(env, query);
  // Taken before Queue, after which the worker is no longer this function's to use: it deletes
  // itself once it has completed.
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

Napi::Value getWindow(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const uint32_t handle = readHandle(info[0]);
  const std::optional<WindowInfo> w = platformBackend().window(handle);
  // The keys are made only when there is a window to describe; a handle the backend does not find
  // gives null, not an error.
  return w ? Napi::Value(windowValue(env, WindowKeys(env), *w)) : env.Null();
}

}  // namespace ombrix
