#include "pixel_order.h"

#include <immintrin.h>

#include <cstring>

namespace macos {
namespace {

// As one little-endian word a pixel is x, red, green, blue from the top;
// reversed it reads blue, green, red, x, and the low byte becomes alpha.
inline void bgrxToArgbScalar(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    word = __builtin_bswap32(word) | 0xFFu;
    std::memcpy(p, &word, 4);
  }
}

__attribute__((target("avx2"))) void bgrxToArgbAvx2(uint8_t* p, size_t count) {
  const __m256i order = _mm256_setr_epi8(
      -1, 2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12,  //
      -1, 2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12);
  const __m256i alpha = _mm256_set1_epi32(0xFF);
  size_t i = 0;
  for (; i + 16 <= count; i += 16, p += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    a = _mm256_or_si256(_mm256_shuffle_epi8(a, order), alpha);
    b = _mm256_or_si256(_mm256_shuffle_epi8(b, order), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b);
  }
  bgrxToArgbScalar(p, count - i);
}

}  // namespace

void bgrxToArgb(uint8_t* pixels, size_t count) {
  static void (*const pass)(uint8_t*, size_t) =
      __builtin_cpu_supports("avx2") ? bgrxToArgbAvx2 : bgrxToArgbScalar;
  pass(pixels, count);
}

}  // namespace macos
