/*
 * Turns rows of composed pixels into display bitmap rows, and display rows into DIB rows. packRow
 * narrows four-byte pixels directly; convertRow either copies a row whole or takes each pixel
 * through readPixel as three 8-bit channels and stores them at the DIB's depth. Depths other than
 * 16 and 24 are handled as 32 bits. Only the pixels are written, so padding at the end of a row is
 * the caller's concern.
 */
#include "pixel_formats.h"

#include <cstring>

namespace win32 {
namespace {

struct Bgr {
  uint8_t b, g, r;
};

// Repeating the high bits makes full intensity reach 255: 31 gives 248 | 7, where a plain shift
// would stop at 248.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>(v << 3 | v >> 2); }
uint8_t widen6(uint32_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }

Bgr readPixel(const uint8_t* in, int x, int bitsPerPixel, bool fiveFiveFive) {
  switch (bitsPerPixel) {
    case 16: {
      const uint32_t v = in[2 * x] | in[2 * x + 1] << 8;
      if (fiveFiveFive) {
        return {widen5(v & 0x1f), widen5(v >> 5 & 0x1f),
                widen5(v >> 10 & 0x1f)};
      }
      return {widen5(v & 0x1f), widen6(v >> 5 & 0x3f), widen5(v >> 11)};
    }
    case 24:
      return {in[3 * x], in[3 * x + 1], in[3 * x + 2]};
    default:
      return {in[4 * x], in[4 * x + 1], in[4 * x + 2]};
  }
}

}  // namespace

void packRow(const uint8_t* bgrx, int width, int bitsPerPixel, uint8_t* out,
             bool fiveFiveFive) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bgrx + 4 * x;
    switch (bitsPerPixel) {
      case 16: {
        // In 5-6-5, red 255, green 128 and blue 0 give 31 << 11 | 32 << 5 = 0xFC00, stored low
        // byte first.
        const uint32_t v =
            fiveFiveFive ? (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3
                         : (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3;
        out[2 * x] = static_cast<uint8_t>(v);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
      }
      case 24:
        std::memcpy(out + 3 * x, p, 3);
        break;
      default:
        std::memcpy(out + 4 * x, p, 3);
        out[4 * x + 3] = 0;
    }
  }
}

void convertRow(const uint8_t* in, int width, int bitsPerPixel, int dibBits,
                uint8_t* out, bool fiveFiveFive) {
  // Equal depths share a layout except at 16 bits, where the display may be 5-6-5 but the DIB is
  // 5-5-5.
  if (bitsPerPixel == dibBits && dibBits != 16) {
    std::memcpy(out, in, static_cast<size_t>(width) * (dibBits / 8));
    return;
  }
  for (int x = 0; x < width; ++x) {
    const Bgr c = readPixel(in, x, bitsPerPixel, fiveFiveFive);
    switch (dibBits) {
      case 16: {
        const uint32_t v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
        out[2 * x] = static_cast<uint8_t>(v);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
      }
      case 24:
        out[3 * x] = c.b;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.r;
        break;
      default:
        out[4 * x] = c.b;
        out[4 * x + 1] = c.g;
        out[4 * x + 2] = c.r;
        out[4 * x + 3] = 0;
    }
  }
}

}  // namespace win32
