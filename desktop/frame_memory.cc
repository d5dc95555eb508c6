#include "frame_memory.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace ombrix {

// One block of pixels and the image it was made for, shared by every
// Buffer made over it and a ReusedBlock holding it: freed when the last
// lets go.
struct Block {
  uint8_t* pixels;
  size_t size;
  int32_t width, height;
  size_t stride;
  std::atomic<int> holders{1};
  // Whether V8 is told of it: not while it waits in a released pool, where
  // no collection would give it back.
  bool counted = true;
};

namespace {

// One Buffer over a block: the finaliser's hint, deleted with it.
struct Lease {
  Block* block;
};

// The Buffers not yet released, by the address of their pixels, for
// releasePixels and takeForReuse to find from a Buffer; a block reused has
// only its newest Buffer here. Threads: every Worker's JavaScript thread.
std::mutex unreleasedMutex;
std::unordered_map<const uint8_t*, Lease*>& unreleased() {
  static auto* leases = new std::unordered_map<const uint8_t*, Lease*>;
  return *leases;
}

// Lets go of one hold on the block; the last frees it and tells V8. On the
// JavaScript thread of `env`.
void letGo(Napi::Env env, Block* block) {
  if (block->holders.fetch_sub(1) != 1) return;
  std::free(block->pixels);
  if (block->counted) {
    Napi::MemoryManagement::AdjustExternalMemory(
        env, -static_cast<int64_t>(block->size));
  }
  delete block;
}

// The blocks of released frames, newest last, kept for the next captures
// of each environment: a capture loop that releases its frames reads into
// warm memory. Each holds its block; a block past kReleasedKept is let go
// (freed once its old ArrayBuffer is collected too). Under unreleasedMutex.
constexpr size_t kReleasedKept = 2;
std::unordered_map<napi_env, std::deque<Block*>>& releasedPools() {
  static auto* pools = new std::unordered_map<napi_env, std::deque<Block*>>;
  return *pools;
}

// The environment goes: its pool's holds end.
void dropReleasedPool(void* arg) {
  auto env = static_cast<napi_env>(arg);
  std::deque<Block*> pool;
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    auto it = releasedPools().find(env);
    if (it == releasedPools().end()) return;
    pool.swap(it->second);
    releasedPools().erase(it);
  }
  for (Block* block : pool) letGo(Napi::Env(env), block);
}

// Keeps `block` (of a released frame) for the next capture of `env`.
void keepReleased(Napi::Env env, Block* block) {
  Block* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    auto found = releasedPools().find(env);
    if (found == releasedPools().end()) {
      if (napi_add_env_cleanup_hook(env, dropReleasedPool, env) != napi_ok) {
        return;
      }
      found = releasedPools().emplace(env, std::deque<Block*>()).first;
    }
    block->holders.fetch_add(1);
    found->second.push_back(block);
    if (found->second.size() > kReleasedKept) {
      dropped = found->second.front();
      found->second.pop_front();
    }
  }
  if (block->counted) {
    block->counted = false;
    Napi::MemoryManagement::AdjustExternalMemory(
        env, -static_cast<int64_t>(block->size));
  }
  if (dropped != nullptr) {
    dropped->counted = true;
    Napi::MemoryManagement::AdjustExternalMemory(
        env, static_cast<int64_t>(dropped->size));
    letGo(env, dropped);
  }
}

// The Buffer's ArrayBuffer was collected: nothing that holds a view of it
// (a pending fs.write holds the Buffer it was given) reads the block now.
void arrayBufferCollected(Napi::Env env, Block* block) { letGo(env, block); }

void finalize(Napi::Env env, uint8_t* data, Lease* lease) {
  {
    // The block's newest Buffer may be another one, made by a reuse.
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    auto it = unreleased().find(data);
    if (it != unreleased().end() && it->second == lease) unreleased().erase(it);
  }
  letGo(env, lease->block);
  delete lease;
}

}  // namespace

Napi::Buffer<uint8_t> adoptPixels(Napi::Env env, Image* image,
                                  ReusedBlock* reused) {
  Block* block;
  if (reused != nullptr && reused->block_ != nullptr &&
      reused->block_->pixels == image->pixels) {
    // The hold passes from `reused` to the new Buffer.
    block = reused->block_;
    reused->block_ = nullptr;
  } else {
    block = new Block{image->pixels, image->size, image->width, image->height,
                      image->stride};
    Napi::MemoryManagement::AdjustExternalMemory(
        env, static_cast<int64_t>(block->size));
  }
  image->pixels = nullptr;
  auto* lease = new Lease{block};
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    unreleased()[block->pixels] = lease;
  }
  block->holders.fetch_add(1);  // the Buffer's memory's hold
  Napi::Buffer<uint8_t> buffer = Napi::Buffer<uint8_t>::New(
      env, block->pixels, block->size, finalize, lease);
  // Detaching the Buffer (releasePixels, takeForReuse) ends its memory's
  // hold at the next turn of the event loop, while native code handed the
  // Buffer before may still read the block: the ArrayBuffer, which every
  // view of the memory keeps, holds the block too, until it is collected.
  block->holders.fetch_add(1);
  try {
    buffer.ArrayBuffer().AddFinalizer(arrayBufferCollected, block);
  } catch (const Napi::Error&) {
    letGo(env, block);  // refused (the environment going): no such hold
    throw;
  }
  // The Buffer holds the block now; a new block's first hold was the
  // maker's.
  letGo(env, block);
  return buffer;
}

bool releasePixels(Napi::Buffer<uint8_t> buffer) {
  Napi::ArrayBuffer memory = buffer.ArrayBuffer();
  if (memory.IsDetached() || buffer.ByteOffset() != 0) return false;
  Block* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    auto it = unreleased().find(buffer.Data());
    if (it == unreleased().end()) return false;
    block = it->second->block;
    // Held by the Buffer until the pool holds it.
    block->holders.fetch_add(1);
    unreleased().erase(it);
  }
  memory.Detach();
  keepReleased(buffer.Env(), block);
  letGo(buffer.Env(), block);
  return true;
}

ReusedBlock takeReleased(Napi::Env env) {
  ReusedBlock reused;
  {
    std::lock_guard<std::mutex> lock(unreleasedMutex);
    auto it = releasedPools().find(env);
    if (it == releasedPools().end() || it->second.empty()) return reused;
    reused.block_ = it->second.back();
    it->second.pop_back();
  }
  reused.env_ = env;
  reused.block_->counted = true;
  Napi::MemoryManagement::AdjustExternalMemory(
      env, static_cast<int64_t>(reused.block_->size));
  return reused;
}

ReusedBlock takeForReuse(Napi::Buffer<uint8_t> buffer) {
  ReusedBlock reused;
  Napi::ArrayBuffer memory = buffer.ArrayBuffer();
  if (memory.IsDetached() || buffer.ByteOffset() != 0) return reused;
  std::lock_guard<std::mutex> lock(unreleasedMutex);
  auto it = unreleased().find(buffer.Data());
  if (it == unreleased().end()) return reused;
  reused.env_ = buffer.Env();
  reused.block_ = it->second->block;
  reused.block_->holders.fetch_add(1);
  unreleased().erase(it);
  memory.Detach();
  return reused;
}

ReusedBlock::ReusedBlock(ReusedBlock&& other) noexcept
    : env_(other.env_), block_(other.block_) {
  other.block_ = nullptr;
}

ReusedBlock& ReusedBlock::operator=(ReusedBlock&& other) noexcept {
  std::swap(env_, other.env_);
  std::swap(block_, other.block_);
  return *this;
}

ReusedBlock::~ReusedBlock() {
  // The capture did not read into the block (it failed, or read another
  // size): the old, detached Buffer may still hold it.
  if (block_ != nullptr) letGo(Napi::Env(env_), block_);
}

void ReusedBlock::offerTo(Image* image) const {
  if (block_ == nullptr) return;
  image->pixels = block_->pixels;
  image->size = block_->size;
  image->width = block_->width;
  image->height = block_->height;
  image->stride = block_->stride;
}

}  // namespace ombrix
