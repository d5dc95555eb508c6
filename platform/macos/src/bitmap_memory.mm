#import "bitmap_memory.h"

#include <mutex>
#include <utility>
#include <vector>

#include "desktop/source.h"

namespace macos {
namespace {

// What is kept between bitmaps: enough blocks for the captures made
// between two collections of a host that frees bitmaps when it collects
// their Buffers (a host collects after some tens of megabytes), and no
// more than that.
constexpr size_t kKeptBlocks = 8;
constexpr size_t kKeptBytes = 128 << 20;

struct KeptBlock {
  std::shared_ptr<uint8_t> block;
  size_t size;
};

std::mutex& keptMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<KeptBlock>& kept() {
  static auto* blocks = new std::vector<KeptBlock>;
  return *blocks;
}

// Keeps `block` for the next bitmap of its size. Blocks of another size
// (a screen since resized) go first; the block is freed, outside the lock,
// when there is no room.
void keep(std::shared_ptr<uint8_t> block, size_t size) {
  std::vector<KeptBlock> unwanted;
  {
    std::lock_guard<std::mutex> lock(keptMutex());
    std::vector<KeptBlock>& blocks = kept();
    for (auto it = blocks.begin(); it != blocks.end();) {
      if (it->size != size) {
        unwanted.push_back(std::move(*it));
        it = blocks.erase(it);
      } else {
        ++it;
      }
    }
    // One block is always kept, however large.
    if (blocks.empty() || (blocks.size() < kKeptBlocks &&
                           (blocks.size() + 1) * size <= kKeptBytes)) {
      blocks.push_back({std::move(block), size});
    } else {
      unwanted.push_back({std::move(block), size});
    }
  }
}

}  // namespace

std::shared_ptr<uint8_t> bitmapMemory(desktop::Source* source, size_t size) {
  {
    std::lock_guard<std::mutex> lock(keptMutex());
    std::vector<KeptBlock>& blocks = kept();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      if (it->size == size) {
        std::shared_ptr<uint8_t> block = std::move(it->block);
        blocks.erase(std::next(it).base());
        return block;
      }
    }
  }
  return source->surfaceMemory(size);
}

}  // namespace macos

@implementation OmbrixBitmapData

- (instancetype)initWithBlock:(std::shared_ptr<uint8_t>)block
                         size:(size_t)size {
  self = [super init];
  if (self == nil) return nil;
  block_ = new std::shared_ptr<uint8_t>(std::move(block));
  size_ = size;
  return self;
}

// NSData's -init comes here; the block is set by initWithBlock:size:.
- (instancetype)initWithBytesNoCopy:(void*)bytes
                             length:(NSUInteger)length
                       freeWhenDone:(BOOL)shouldFree {
  (void)bytes;
  (void)length;
  (void)shouldFree;
  return self;
}

- (void)dealloc {
  if (block_ != nullptr) {
    if (*block_) macos::keep(std::move(*block_), size_);
    delete block_;
  }
  [super dealloc];
}

- (const void*)bytes {
  return block_ != nullptr ? block_->get() : nullptr;
}

- (NSUInteger)length {
  return size_;
}

@end
