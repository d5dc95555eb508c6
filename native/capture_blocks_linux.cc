// Fresh capture blocks on Linux: huge pages where the kernel has them.
#include <sys/mman.h>

#include <cstdlib>

#include "capture_blocks.h"

namespace {

// The size of a transparent huge page on x86-64 and most arm64 kernels. A
// kernel with others (or none) takes the advice as it can; the block is
// sound either way.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

uint8_t* newCaptureBlock(size_t size) {
  if (size < kHugePage) return static_cast<uint8_t*>(std::malloc(size));
  // Whole huge pages, so that the last one is the block's alone; what lies
  // past `size` is never written, and free() releases it all.
  const size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = nullptr;
  if (whole < size || posix_memalign(&block, kHugePage, whole) != 0) {
    return nullptr;
  }
  // Advice only: where huge pages are off, the block takes small ones.
  madvise(block, whole, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}
