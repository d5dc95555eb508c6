#include "frame_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace ombrix {
namespace {

// One block: the finaliser's hint, freed with it.
struct Block {
  uint8_t* pixels;
  size_t size;
};

// The blocks not yet released, by the address of their pixels, for
// releasePixels to find from a Buffer. Threads: every Worker's JavaScript
// thread.
std::mutex unreleasedMutex;
std::unordered_map<const uint8_t*, Block*>& unreleased() {
  static auto* blocks = new std::unordered_map<const uint8_t*, Block*>;
  return *blocks;
}

void finalize(Napi::Env env, uint8_t* /*data*/, Block* block) {
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    unreleased().erase(block->pixels);
  }
  std::free(block->pixels);
  Napi::MemoryManagement::AdjustExternalMemory(
      env, -static_cast<int64_t>(block->size));
  delete block;
}

}  // namespace

Napi::Buffer<uint8_t> adoptPixels(Napi::Env env, Image* image) {
  auto* block = new Block{image->pixels, image->size};
  image->pixels = nullptr;
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    unreleased()[block->pixels] = block;
  }
  Napi::MemoryManagement::AdjustExternalMemory(
      env, static_cast<int64_t>(block->size));
  return Napi::Buffer<uint8_t>::New(env, block->pixels, block->size, finalize,
                                    block);
}

bool releasePixels(Napi::Buffer<uint8_t> buffer) {
  Napi::ArrayBuffer memory = buffer.ArrayBuffer();
  if (memory.IsDetached() || buffer.ByteOffset() != 0) return false;
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    if (unreleased().erase(buffer.Data()) == 0) return false;
  }
  memory.Detach();
  return true;
}

}  // namespace ombrix
