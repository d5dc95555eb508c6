#include "release_queue.h"

#include <uv.h>

#include <mutex>
#include <utility>
#include <vector>

namespace release_queue {
namespace {

std::mutex mutex;
std::vector<void*> queued;  // guarded by mutex
bool awake = false;         // guarded by mutex: the loop handle is open
uv_async_t wake;
void (*releaseOwner)(void*) = nullptr;

void onWake(uv_async_t* /*handle*/) { drain(); }

void stop(void* /*arg*/) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    awake = false;
  }
  drain();
  uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
}

}  // namespace

void start(v8::Isolate* isolate, void (*release)(void* owner)) {
  releaseOwner = release;
  uv_async_init(node::GetCurrentEventLoop(isolate), &wake, onWake);
  // Waiting releases never keep the process alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(&wake));
  {
    std::lock_guard<std::mutex> lock(mutex);
    awake = true;
  }
  node::AddEnvironmentCleanupHook(isolate, stop, nullptr);
}

void push(void* owner) {
  std::lock_guard<std::mutex> lock(mutex);
  queued.push_back(owner);
  if (awake) uv_async_send(&wake);
}

void drain() {
  std::vector<void*> owners;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (queued.empty()) return;
    owners.swap(queued);
  }
  for (void* owner : owners) releaseOwner(owner);
}

}  // namespace release_queue
