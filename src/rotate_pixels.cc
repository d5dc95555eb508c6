#include "rotate_pixels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OMBRIX_ROTATE_AVX2 1
#endif

namespace {

// As one 32-bit word a group shifts down a byte and takes 255 on top (on a
// little-endian machine); the loop vectorises to the processor's baseline.
void rotateWords(unsigned char* data, int64_t groups) {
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

#ifdef OMBRIX_ROTATE_AVX2
// The same, 16 groups at a time in two 32-byte registers.
__attribute__((target("avx2"))) void rotateWordsAvx2(unsigned char* data,
                                                     int64_t groups) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int64_t i = 0;
  for (; i + 16 <= groups; i += 16) {
    auto* p = reinterpret_cast<__m256i*>(data + 4 * i);
    __m256i a = _mm256_loadu_si256(p);
    __m256i b = _mm256_loadu_si256(p + 1);
    a = _mm256_or_si256(_mm256_srli_epi32(a, 8), alpha);
    b = _mm256_or_si256(_mm256_srli_epi32(b, 8), alpha);
    _mm256_storeu_si256(p, a);
    _mm256_storeu_si256(p + 1, b);
  }
  rotateWords(data + 4 * i, groups - i);
}
#endif

}  // namespace

void rotatePixelBytes(unsigned char* data, int64_t count) {
  if (count <= 0) return;
#ifdef OMBRIX_ROTATE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return rotateWordsAvx2(data, count / 4);
#endif
  rotateWords(data, count / 4);
}
