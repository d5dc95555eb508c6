#include "watch.h"

#include <memory>

#include "arguments.h"
#include "backend.h"
#include "describe.h"
#include "errors.h"
#include "watch_frames.h"

namespace ombrix {
namespace {

using Frames = std::shared_ptr<WatchFrames>;

// What a frame's Buffer keeps: its watch and which of the watch's lendings
// it shows, so that its collection frees the block it showed and no other.
struct Lent {
  Frames frames;
  uint64_t lending;
};

void tellV8(Napi::Env env, WatchFrames& frames) {
  const int64_t change = frames.takeMemoryChange();
  if (change != 0) Napi::MemoryManagement::AdjustExternalMemory(env, change);
}

Frames& framesOf(const Napi::Value& v) {
  if (!v.IsExternal()) {
    throw Napi::TypeError::New(v.Env(), "ombrix: not a watch's handle");
  }
  return *v.As<Napi::External<Frames>>().Data();
}

void collected(Napi::Env env, uint8_t* /*pixels*/, Lent* lent) {
  lent->frames->collected(lent->lending);
  tellV8(env, *lent->frames);
  delete lent;
}

class NextWorker : public Napi::AsyncWorker {
 public:
  NextWorker(Napi::Env env, Frames frames)
      : Napi::AsyncWorker(env, "ombrix:watch"),
        frames_(std::move(frames)),
        deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() { return deferred_.Promise(); }

  void Execute() override { made_ = frames_->produce(&frame_, &failure_); }

  void OnOK() override {
    const Napi::Env env = Env();
    Napi::HandleScope scope(env);
    tellV8(env, *frames_);
    if (!made_) {
      deferred_.Reject(codedError(env, failure_).Value());
      return;
    }
    if (frame_.block == nullptr) {
      deferred_.Resolve(env.Null());
      return;
    }
    Napi::Object o = Napi::Object::New(env);
    o.Set("data", Napi::Buffer<uint8_t>::New(
                      env, frame_.block->pixels, frame_.block->size, collected,
                      new Lent{frames_, frame_.lending}));
    o.Set("width", frame_.width);
    o.Set("height", frame_.height);
    o.Set("stride", static_cast<double>(frame_.stride));
    o.Set("bounds", rectValue(env, frame_.bounds));
    o.Set("scale", frame_.scale);
    Napi::Array damage = Napi::Array::New(env, frame_.damage.size());
    for (size_t i = 0; i < frame_.damage.size(); ++i) {
      damage.Set(static_cast<uint32_t>(i), rectValue(env, frame_.damage[i]));
    }
    o.Set("damage", damage);
    o.Set("timestamp", frame_.timestamp);
    deferred_.Resolve(o);
  }

 private:
  Frames frames_;
  Napi::Promise::Deferred deferred_;
  WatchFrame frame_;
  Failure failure_;
  bool made_ = false;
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
  auto* frames = new Frames(
      std::make_shared<WatchFrames>(target, std::move(feed), maxPending));
  return Napi::External<Frames>::New(env, frames,
                                     [](Napi::Env /*env*/, Frames* f) {
                                       (*f)->close();
                                       delete f;
                                     });
}

Napi::Value watchPoll(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  Frames& frames = framesOf(info[0]);
  Failure failure;
  if (!frames->collect(&failure)) throw codedError(env, failure);
  return Napi::Boolean::New(env, frames->ready());
}

Napi::Value watchNext(const Napi::CallbackInfo& info) {
  auto* worker = new NextWorker(info.Env(), framesOf(info[0]));
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

Napi::Value watchRelease(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  Frames& frames = framesOf(info[0]);
  if (!info[1].IsBuffer()) return Napi::Boolean::New(env, false);
  auto buffer = info[1].As<Napi::Buffer<uint8_t>>();
  Napi::ArrayBuffer memory = buffer.ArrayBuffer();
  if (memory.IsDetached() || buffer.ByteOffset() != 0) {
    return Napi::Boolean::New(env, false);
  }
  // A Buffer not detached shows its block's current lending: an earlier
  // one was detached when released or is gone with its Buffer. The block
  // stays the Buffer's until it is collected.
  if (!frames->giveBack(buffer.Data())) {
    return Napi::Boolean::New(env, false);
  }
  memory.Detach();
  tellV8(env, *frames);
  return Napi::Boolean::New(env, true);
}

Napi::Value watchClose(const Napi::CallbackInfo& info) {
  Frames& frames = framesOf(info[0]);
  frames->close();
  tellV8(info.Env(), *frames);
  return info.Env().Undefined();
}

}  // namespace ombrix
