#include "row_copy.h"

#include <cstring>

namespace win32 {

// Rows are read in address order, which the processor's prefetcher follows
// best; the C library's copy of each row already runs at the speed of
// memory. Streaming stores were slower here: the caller's next pass reads
// the rows back while they are still in the cache.
void copyRows(const uint8_t* from, size_t fromStride, uint8_t* to,
              ptrdiff_t toStride, size_t rowBytes, int rows) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(to + r * toStride, from + static_cast<size_t>(r) * fromStride,
                rowBytes);
  }
}

}  // namespace win32
