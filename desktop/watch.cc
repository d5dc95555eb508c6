#include "watch.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "arguments.h"
#include "backend.h"
#include "describe.h"
#include "errors.h"
#include "watch_frames.h"

namespace ombrix {
namespace {

using Frames = std::shared_ptr<WatchFrames>;

class Waker;
void deliverWake(Napi::Env env, Napi::Function, Waker* waker, void*);

// Tells the watch's JavaScript, on the main thread, that a frame may be
// ready: damage came, the display went away, or a held frame was given
// back. Signals from any thread merge into one call until it has run, so
// an idle watch costs nothing and a busy one a call per look.
//
// The JavaScript function is held weakly while no next() waits (a watch
// dropped unclosed is collected, and closes), strongly while one does (as
// a timer would hold it); the thread-safe function keeps the loop alive
// only then too. The thread-safe function holds the waker until it is
// finalized: after close(), or as its environment goes (a Worker
// terminated, the process exiting), possibly before the watch's handle.
// Nothing calls it once it is.
class Waker {
 public:
  static std::shared_ptr<Waker> make(Napi::Env env, Napi::Function wake) {
    std::shared_ptr<Waker> waker(new Waker(wake));
    waker->calls_ = Calls::New(env, "ombrix:watch", 0, 1, waker.get(),
                               finalized, new std::shared_ptr<Waker>(waker));
    waker->calls_.Unref(env);
    return waker;
  }

  // Any thread, any lock held: only queues the call.
  void signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_ || queued_) return;
    queued_ = true;
    calls_.NonBlockingCall();
  }

  // Main thread: whether a next() waits.
  void setWaiting(Napi::Env env, bool waiting) {
    if (closed_ || waiting == waiting_) return;
    waiting_ = waiting;
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    if (waiting) {
      wake_.Ref();
      calls_.Ref(env);
    } else {
      wake_.Unref();
      calls_.Unref(env);
    }
  }

  // Main thread, once the feed is gone (nothing signals any more).
  void close() {
    if (closed_) return;
    closed_ = true;
    wake_.Reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    gone_ = true;
    calls_.Release();
  }

 private:
  friend void deliverWake(Napi::Env, Napi::Function, Waker*, void*);
  using Calls = Napi::TypedThreadSafeFunction<Waker, void, deliverWake>;

  explicit Waker(Napi::Function wake) : wake_(Napi::Weak(wake)) {}

  // Main thread: the thread-safe function is finalized.
  static void finalized(Napi::Env, std::shared_ptr<Waker>* self, Waker*) {
    {
      std::lock_guard<std::mutex> lock((*self)->mutex_);
      (*self)->gone_ = true;
    }
    delete self;
  }

  void deliver(Napi::Env env) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_ = false;
    }
    // No environment: it is going, with the calls still queued.
    if (closed_ || env == nullptr) return;
    Napi::HandleScope scope(env);
    Napi::Value fn = wake_.Value();
    if (!fn.IsFunction()) return;
    // Called through Node-API itself, which throws nothing: an exception
    // the call raises stays pending, and Node reports it as uncaught; a
    // call refused as the environment goes (a Worker terminated) has no
    // one left to tell.
    napi_value result;
    napi_call_function(env, env.Undefined(), fn, 0, nullptr, &result);
  }

  Napi::FunctionReference wake_;  // main thread only
  bool waiting_ = false;          // main thread only
  bool closed_ = false;           // main thread only
  std::mutex mutex_;
  bool queued_ = false;  // under mutex_
  // Released or finalized: no more calls. Under mutex_.
  bool gone_ = false;
  Calls calls_;
};

void deliverWake(Napi::Env env, Napi::Function, Waker* waker, void*) {
  waker->deliver(env);
}

// What a watch's handle holds.
struct Watch {
  Frames frames;
  std::shared_ptr<Waker> waker;

  void close() {
    frames->close();  // the feed goes: nothing signals after it
    waker->close();
  }
};

// What a frame's Buffer keeps: its watch, its block and which of the
// watch's lendings it shows, so that its collection ends that lending and
// no later one of the same block.
// Held by the Buffer's memory and by its ArrayBuffer: Node lets go of a
// released (detached) Buffer's memory at the next turn of the event loop,
// while native code handed the Buffer before (a pending fs.write) may
// still read the block, holding the Buffer, and so the ArrayBuffer, until
// it is done. JavaScript thread only.
struct Lent {
  Frames frames;
  std::shared_ptr<Waker> waker;
  const uint8_t* pixels;
  uint64_t lending;
  int holders = 2;
};

void tellV8(Napi::Env env, WatchFrames& frames) {
  const int64_t change = frames.takeMemoryChange();
  if (change != 0) Napi::MemoryManagement::AdjustExternalMemory(env, change);
}

Watch& watchOf(const Napi::Value& v) {
  if (!v.IsExternal()) {
    throw Napi::TypeError::New(v.Env(), "ombrix: not a watch's handle");
  }
  return *v.As<Napi::External<Watch>>().Data();
}

// The Buffer's memory or its ArrayBuffer was collected; the last of the two
// gives the block back to the watch.
void collected(Napi::Env env, Lent* lent) {
  if (--lent->holders != 0) return;
  // A block free again may let through damage that maxPending held up.
  if (lent->frames->collected(lent->pixels, lent->lending) &&
      lent->frames->ready()) {
    lent->waker->signal();
  }
  tellV8(env, *lent->frames);
  delete lent;
}

void memoryCollected(Napi::Env env, uint8_t* /*pixels*/, Lent* lent) {
  collected(env, lent);
}

// A made frame's fields for JavaScript, its block lent to the Buffer; null
// for a frame with no block (nothing inside the target changed).
Napi::Value frameValue(Napi::Env env, const Watch& watch,
                       const WatchFrame& frame) {
  if (frame.block == nullptr) return env.Null();
  Napi::Object o = Napi::Object::New(env);
  auto* lent =
      new Lent{watch.frames, watch.waker, frame.block->pixels, frame.lending};
  Napi::Buffer<uint8_t> data = Napi::Buffer<uint8_t>::New(
      env, frame.block->pixels, frame.block->size, memoryCollected, lent);
  try {
    data.ArrayBuffer().AddFinalizer(collected, lent);
  } catch (const Napi::Error&) {
    --lent->holders;  // refused (the environment going): no such hold
    throw;
  }
  o.Set("data", data);
  o.Set("width", frame.width);
  o.Set("height", frame.height);
  o.Set("stride", static_cast<double>(frame.stride));
  o.Set("bounds", rectValue(env, frame.bounds));
  o.Set("scale", frame.scale);
  Napi::Array damage = Napi::Array::New(env, frame.damage.size());
  for (size_t i = 0; i < frame.damage.size(); ++i) {
    damage.Set(static_cast<uint32_t>(i), rectValue(env, frame.damage[i]));
  }
  o.Set("damage", damage);
  o.Set("timestamp", frame.timestamp);
  return o;
}

class NextWorker : public Napi::AsyncWorker {
 public:
  NextWorker(Napi::Env env, const Watch& watch)
      : Napi::AsyncWorker(env, "ombrix:watch"),
        watch_{watch.frames, watch.waker},
        deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() { return deferred_.Promise(); }

  void Execute() override {
    made_ = watch_.frames->produce(&frame_, &failure_);
  }

  void OnOK() override {
    const Napi::Env env = Env();
    Napi::HandleScope scope(env);
    tellV8(env, *watch_.frames);
    try {
      if (!made_) {
        deferred_.Reject(codedError(env, failure_).Value());
        return;
      }
      Napi::Value frame = frameValue(env, watch_, frame_);
      lent_ = true;
      deferred_.Resolve(frame);
    } catch (const Napi::Error&) {
      // Node-API refuses the calls as the environment goes (a Worker
      // terminated): no one waits for the frame, and a block that no
      // Buffer shows is the watch's again.
      if (made_ && !lent_ && frame_.block != nullptr) {
        watch_.frames->collected(frame_.block->pixels, frame_.lending);
      }
    }
  }

 private:
  Watch watch_;
  Napi::Promise::Deferred deferred_;
  WatchFrame frame_;
  Failure failure_;
  bool made_ = false;
  bool lent_ = false;  // a Buffer shows frame_'s block
};

}  // namespace

Napi::Value watchOpen(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const CaptureTarget target = readTarget(info[0]);
  const auto maxPending =
      static_cast<size_t>(info[1].As<Napi::Number>().Uint32Value());
  Failure failure;
  // The target must be readable now, as a capture's would.
  Rect area;
  if (!platformBackend().targetArea(target, &area, &failure)) {
    throw codedError(env, failure);
  }
  std::unique_ptr<DamageFeed> feed = platformBackend().damageFeed(&failure);
  if (feed == nullptr) throw codedError(env, failure);
  if (!info[2].IsFunction()) {
    throw Napi::TypeError::New(env, "ombrix: a watch needs its wake-up");
  }
  std::shared_ptr<Waker> waker = Waker::make(env, info[2].As<Napi::Function>());
  // The feed holds the waker weakly: a signal racing the close finds it
  // gone rather than keeping it.
  feed->setWake([weak = std::weak_ptr<Waker>(waker)] {
    if (std::shared_ptr<Waker> w = weak.lock()) w->signal();
  });
  auto* watch = new Watch{
      std::make_shared<WatchFrames>(target, std::move(feed), maxPending),
      waker};
  return Napi::External<Watch>::New(env, watch, [](Napi::Env, Watch* w) {
    w->close();
    delete w;
  });
}

Napi::Value watchPoll(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  Watch& watch = watchOf(info[0]);
  Failure failure;
  if (!watch.frames->collect(&failure)) throw codedError(env, failure);
  return Napi::Boolean::New(env, watch.frames->ready());
}

Napi::Value watchNext(const Napi::CallbackInfo& info) {
  auto* worker = new NextWorker(info.Env(), watchOf(info[0]));
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

Napi::Value watchNextSmall(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  Watch& watch = watchOf(info[0]);
  // A few thousand pixels read in well under a millisecond; a hand-off to
  // the pool and back would cost more than the read.
  constexpr int64_t kSmallPixels = 128 * 128;
  if (watch.frames->pendingPixels() > kSmallPixels) return env.Undefined();
  WatchFrame frame;
  Failure failure;
  const bool made = watch.frames->produce(&frame, &failure);
  tellV8(env, *watch.frames);
  if (!made) throw codedError(env, failure);
  return frameValue(env, watch, frame);
}

Napi::Value watchWaiting(const Napi::CallbackInfo& info) {
  watchOf(info[0]).waker->setWaiting(info.Env(),
                                     info[1].As<Napi::Boolean>().Value());
  return info.Env().Undefined();
}

Napi::Value watchRelease(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  Watch& watch = watchOf(info[0]);
  if (!info[1].IsBuffer()) return Napi::Boolean::New(env, false);
  auto buffer = info[1].As<Napi::Buffer<uint8_t>>();
  Napi::ArrayBuffer memory = buffer.ArrayBuffer();
  if (memory.IsDetached() || buffer.ByteOffset() != 0) {
    return Napi::Boolean::New(env, false);
  }
  // A Buffer not detached shows its block's current lending: an earlier
  // one was detached when released or is gone with its Buffer. The block
  // stays the Buffer's until it is collected.
  if (!watch.frames->giveBack(buffer.Data())) {
    return Napi::Boolean::New(env, false);
  }
  memory.Detach();
  tellV8(env, *watch.frames);
  // One frame fewer held: damage that maxPending held up may go now.
  if (watch.frames->ready()) watch.waker->signal();
  return Napi::Boolean::New(env, true);
}

Napi::Value watchClose(const Napi::CallbackInfo& info) {
  Watch& watch = watchOf(info[0]);
  watch.close();
  tellV8(info.Env(), *watch.frames);
  return info.Env().Undefined();
}

}  // namespace ombrix
