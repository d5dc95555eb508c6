#include "frame_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace ombrix {
namespace {

// One block: the finaliser's hint, deleted by the finaliser. `pixels` is
// null once released.
struct Block {
  uint8_t* pixels;
  size_t size;
};

// The blocks still held, by the address of their pixels, for releasePixels
// to find from a Buffer. Threads: every Worker's JavaScript thread.
std::mutex heldMutex;
std::unordered_map<const uint8_t*, Block*>& held() {
  static auto* blocks = new std::unordered_map<const uint8_t*, Block*>;
  return *blocks;
}

// Frees the block's pixels if they are still held; the caller holds
// heldMutex.
void freeHeld(Napi::Env env, Block* block) {
  if (block->pixels == nullptr) return;
  held().erase(block->pixels);
  std::free(block->pixels);
  block->pixels = nullptr;
  Napi::MemoryManagement::AdjustExternalMemory(
      env, -static_cast<int64_t>(block->size));
}

void finalize(Napi::Env env, uint8_t* /*data*/, Block* block) {
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    freeHeld(env, block);
  }
  delete block;
}

}  // namespace

Napi::Buffer<uint8_t> adoptPixels(Napi::Env env, Image* image) {
  auto* block = new Block{image->pixels, image->size};
  image->pixels = nullptr;
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    held()[block->pixels] = block;
  }
  Napi::MemoryManagement::AdjustExternalMemory(
      env, static_cast<int64_t>(block->size));
  return Napi::Buffer<uint8_t>::New(env, block->pixels, block->size, finalize,
                                    block);
}

bool releasePixels(Napi::Env env, Napi::Buffer<uint8_t> buffer) {
  Napi::ArrayBuffer memory = buffer.ArrayBuffer();
  if (memory.IsDetached() || buffer.ByteOffset() != 0) return false;
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    auto it = held().find(buffer.Data());
    if (it == held().end()) return false;
    freeHeld(env, it->second);
  }
  // The Buffer no longer reaches the freed memory: its length is 0.
  memory.Detach();
  return true;
}

}  // namespace ombrix
