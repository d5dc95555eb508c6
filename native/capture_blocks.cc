#include "capture_blocks.h"

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

struct Kept {
  uint8_t* block;
  size_t size;
};

std::mutex& keptMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Never destroyed: finalisers may give blocks back while the process exits.
std::vector<Kept>& kept() {
  static auto* blocks = new std::vector<Kept>;
  return *blocks;
}

// False once stopKeepingCaptureBlocks has run; under keptMutex.
bool keeping = true;

}  // namespace

uint8_t* acquireCaptureBlock(size_t size) {
  {
    std::lock_guard<std::mutex> lock(keptMutex());
    std::vector<Kept>& blocks = kept();
    // The one given back last, whose pages the cache is likeliest to hold.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      if (it->size == size) {
        uint8_t* block = it->block;
        blocks.erase(std::next(it).base());
        return block;
      }
    }
  }
  return newCaptureBlock(size);
}

void releaseCaptureBlock(uint8_t* block, size_t size) {
  if (block == nullptr) return;
  std::vector<uint8_t*> unwanted;
  {
    std::lock_guard<std::mutex> lock(keptMutex());
    std::vector<Kept>& blocks = kept();
    for (auto it = blocks.begin(); it != blocks.end();) {
      if (it->size != size) {
        unwanted.push_back(it->block);
        it = blocks.erase(it);
      } else {
        ++it;
      }
    }
    if (keeping && blocks.size() < keptCaptureBlocks(size)) {
      blocks.push_back({block, size});
    } else {
      unwanted.push_back(block);
    }
  }
  // Freed outside the lock: unmapping megabytes takes a while.
  for (uint8_t* b : unwanted) std::free(b);
}

void stopKeepingCaptureBlocks() {
  std::vector<Kept> unwanted;
  {
    std::lock_guard<std::mutex> lock(keptMutex());
    keeping = false;
    unwanted.swap(kept());
  }
  for (const Kept& k : unwanted) std::free(k.block);
}
