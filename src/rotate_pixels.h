// The capture's one pixel rewrite, apart so tests and benchmarks can call it.
#pragma once

#include <cstdint>

// Rewrites, in place, every four-byte group b0 b1 b2 b3 that lies wholly
// inside the first `count` bytes of `data` to b1 b2 b3 255: alpha-first
// pixels (alpha, red, green, blue) become red, green, blue, 255. The last
// count % 4 bytes, and everything at or after `count`, are neither read nor
// written. A count of 0 or less touches nothing; `data` may then be null.
void rotatePixelBytes(unsigned char* data, int64_t count);
