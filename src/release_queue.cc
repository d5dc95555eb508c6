#include "release_queue.h"

#include <uv.h>

#include <mutex>
#include <utility>
#include <vector>

namespace release_queue {
namespace {

// Never destroyed: the host may free a Buffer's bytes while the process
// exits, after static objects have gone.
struct Queue {
  std::mutex mutex;
  std::vector<void*> queued;  // guarded by mutex
  bool awake = false;         // guarded by mutex: the loop handle is open
  uv_async_t wake;
  void (*releaseOwner)(void*) = nullptr;
};

Queue& queue() {
  static auto* q = new Queue;
  return *q;
}

void onWake(uv_async_t* /*handle*/) { drain(); }

void stop(void* /*arg*/) {
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.awake = false;
  }
  drain();
  uv_close(reinterpret_cast<uv_handle_t*>(&q.wake), nullptr);
}

}  // namespace

void start(v8::Isolate* isolate, void (*release)(void* owner)) {
  Queue& q = queue();
  q.releaseOwner = release;
  uv_async_init(node::GetCurrentEventLoop(isolate), &q.wake, onWake);
  // Waiting releases never keep the process alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(&q.wake));
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.awake = true;
  }
  node::AddEnvironmentCleanupHook(isolate, stop, nullptr);
}

void push(void* owner) {
  Queue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.queued.push_back(owner);
  if (q.awake) uv_async_send(&q.wake);
}

void drain() {
  Queue& q = queue();
  std::vector<void*> owners;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.queued.empty()) return;
    owners.swap(q.queued);
  }
  for (void* owner : owners) q.releaseOwner(owner);
}

}  // namespace release_queue
