#include "rotate_pixels.h"

#include <cstring>

void rotatePixelBytes(unsigned char* data, int64_t count) {
  if (count <= 0) return;
  const int64_t groups = count / 4;
  // As one 32-bit word a group shifts down a byte and takes 255 on top (on
  // a little-endian machine); the loop vectorises.
  for (int64_t i = 0; i < groups; ++i) {
    uint32_t word;
    std::memcpy(&word, data + 4 * i, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = word >> 8 | 0xFF000000u;
#else
    word = word << 8 | 0xFFu;
#endif
    std::memcpy(data + 4 * i, &word, 4);
  }
}
