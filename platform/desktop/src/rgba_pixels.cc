#include "rgba_pixels.h"

#include <cstring>

#include "desktop/source.h"

namespace desktop {
namespace {

// The loops below are ones compilers vectorise (a byte shuffle under
// AVX2); each is built twice on x86-64, the AVX2 copy chosen at load where
// the processor has it. Not under ThreadSanitizer, which instruments the
// code choosing the copy, run at load before the sanitizer is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define OMBRIX_CLONED __attribute__((target_clones("avx2", "default")))
#else
#define OMBRIX_CLONED
#endif

inline uint32_t turned(uint32_t p) {
  return (p & 0xff) << 16 | (p & 0xff00) | (p >> 16 & 0xff) | 0xff000000u;
}

// `pixels` pixels from one place to another that does not overlap it.
OMBRIX_CLONED
void copyToRgba(const uint8_t* __restrict from, uint8_t* __restrict to,
                size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t p;
    std::memcpy(&p, from + 4 * i, 4);
    p = turned(p);
    std::memcpy(to + 4 * i, &p, 4);
  }
}

OMBRIX_CLONED
void turnToRgba(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, pixels + 4 * i, 4);
    p = turned(p);
    std::memcpy(pixels + 4 * i, &p, 4);
  }
}

void rowToRgba(const uint8_t* from, uint8_t* to, size_t pixels) {
  if (from == to) {
    turnToRgba(to, pixels);
  } else {
    copyToRgba(from, to, pixels);
  }
}

}  // namespace

void bgrxToRgba(const uint8_t* from, size_t fromStride, uint8_t* to,
                size_t toStride, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const size_t w = static_cast<size_t>(width);
  if (fromStride == 4 * w && toStride == 4 * w) {
    // Contiguous rows: one run.
    rowToRgba(from, to, w * static_cast<size_t>(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    rowToRgba(from + static_cast<size_t>(y) * fromStride,
              to + static_cast<size_t>(y) * toStride, w);
  }
}

bool Source::captureRgba(const Rect& area, uint8_t* pixels, size_t stride) {
  if (!capture(area, pixels, stride)) return false;
  bgrxToRgba(pixels, stride, pixels, stride, area.width, area.height);
  return true;
}

}  // namespace desktop
