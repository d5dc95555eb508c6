// Fresh capture blocks on Windows: the C heap's. Large pages there need a
// privilege that applications do not hold.
#include <cstdlib>

#include "capture_blocks.h"

uint8_t* newCaptureBlock(size_t size) {
  return static_cast<uint8_t*>(std::malloc(size));
}
