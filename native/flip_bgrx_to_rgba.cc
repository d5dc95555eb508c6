// The capture's one pass over its pixels: rows swapped with their mirrors
// and each pixel's blue and red exchanged, alpha set. Runs at the speed of
// memory where the processor has vector units: AVX2 where it has it
// (chosen when first used), else SSSE3's byte shuffle, else plain words
// (which compilers turn into the baseline's vectors). All three give the
// same bytes.
#include "flip_bgrx_to_rgba.h"

#include <cstring>

#include "capture.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || \
    defined(_M_IX86)
#define OMBRIX_X86 1
#include <immintrin.h>
// Clang (before 16) leaves the headers of the sets beyond the baseline out
// of <immintrin.h> where _MSC_VER is set, as under clang-cl, unless the
// whole unit is built for them: the two this file uses are named here.
#if defined(_MSC_VER) && defined(__clang__)
// In this order: AVX's types come before AVX2's intrinsics.
// clang-format off
#include <tmmintrin.h>
#include <avxintrin.h>
#include <avx2intrin.h>
// clang-format on
#endif
// The processor's identification: MSVC's intrinsics under any compiler
// that takes its part (Visual Studio's, clang-cl), GCC's header elsewhere.
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#else
#define OMBRIX_X86 0
#endif

// GCC and Clang build each vector routine for its own instruction set, and
// clang declares the intrinsics of a set beyond the baseline only to
// functions so marked, clang-cl (which sets _MSC_VER) too; Visual Studio's
// compiler needs no marking.
#if OMBRIX_X86 && (defined(__GNUC__) || defined(__clang__))
#define OMBRIX_TARGET(isa) __attribute__((target(isa)))
#else
#define OMBRIX_TARGET(isa)
#endif

namespace {

// B,G,R,x as a little-endian word becomes R,G,B,255.
inline uint32_t bgrxToRgba(uint32_t p) {
  return (p & 0xff) << 16 | (p & 0xff00) | (p >> 16 & 0xff) | 0xff000000u;
}

inline uint32_t load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Pixels [from, width) of two distinct rows exchanged and converted.
void swapWords(uint8_t* top, uint8_t* bottom, int32_t from, int32_t width) {
  for (int32_t k = from; k < width; ++k) {
    const uint32_t t = load(top + 4 * k), b = load(bottom + 4 * k);
    store(top + 4 * k, bgrxToRgba(b));
    store(bottom + 4 * k, bgrxToRgba(t));
  }
}

void convertWords(uint8_t* row, int32_t from, int32_t width) {
  for (int32_t k = from; k < width; ++k) {
    store(row + 4 * k, bgrxToRgba(load(row + 4 * k)));
  }
}

// Converts one row in place; `top` == `bottom` for the middle row.
using RowPass = void (*)(uint8_t* top, uint8_t* bottom, int32_t width);

void swapRowsPlain(uint8_t* top, uint8_t* bottom, int32_t width) {
  if (top == bottom) return convertWords(top, 0, width);
  swapWords(top, bottom, 0, width);
}

#if OMBRIX_X86

// Four pixels: one byte shuffle.
OMBRIX_TARGET("ssse3")
inline __m128i convert4(__m128i p) {
  const __m128i order =
      _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  return _mm_or_si128(_mm_shuffle_epi8(p, order),
                      _mm_set1_epi32(static_cast<int>(0xff000000u)));
}

OMBRIX_TARGET("ssse3")
void swapRowsSsse3(uint8_t* top, uint8_t* bottom, int32_t width) {
  int32_t k = 0;
  if (top == bottom) {
    for (; k + 4 <= width; k += 4) {
      auto* p = reinterpret_cast<__m128i*>(top + 4 * k);
      _mm_storeu_si128(p, convert4(_mm_loadu_si128(p)));
    }
    return convertWords(top, k, width);
  }
  // A cache line of each row at a time.
  for (; k + 16 <= width; k += 16) {
    auto* t = reinterpret_cast<__m128i*>(top + 4 * k);
    auto* b = reinterpret_cast<__m128i*>(bottom + 4 * k);
    __m128i tv[4], bv[4];
    for (int v = 0; v < 4; ++v) tv[v] = _mm_loadu_si128(t + v);
    for (int v = 0; v < 4; ++v) bv[v] = _mm_loadu_si128(b + v);
    for (int v = 0; v < 4; ++v) _mm_storeu_si128(t + v, convert4(bv[v]));
    for (int v = 0; v < 4; ++v) _mm_storeu_si128(b + v, convert4(tv[v]));
  }
  swapWords(top, bottom, k, width);
}

// Eight pixels: one byte shuffle within each 16-byte lane.
OMBRIX_TARGET("avx2")
inline __m256i convert8(__m256i p) {
  const __m256i order =
      _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                       1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  return _mm256_or_si256(_mm256_shuffle_epi8(p, order),
                         _mm256_set1_epi32(static_cast<int>(0xff000000u)));
}

OMBRIX_TARGET("avx2")
void swapRowsAvx2(uint8_t* top, uint8_t* bottom, int32_t width) {
  int32_t k = 0;
  if (top == bottom) {
    for (; k + 8 <= width; k += 8) {
      auto* p = reinterpret_cast<__m256i*>(top + 4 * k);
      _mm256_storeu_si256(p, convert8(_mm256_loadu_si256(p)));
    }
    return convertWords(top, k, width);
  }
  for (; k + 16 <= width; k += 16) {
    auto* t = reinterpret_cast<__m256i*>(top + 4 * k);
    auto* b = reinterpret_cast<__m256i*>(bottom + 4 * k);
    const __m256i t0 = _mm256_loadu_si256(t), t1 = _mm256_loadu_si256(t + 1);
    const __m256i b0 = _mm256_loadu_si256(b), b1 = _mm256_loadu_si256(b + 1);
    _mm256_storeu_si256(t, convert8(b0));
    _mm256_storeu_si256(t + 1, convert8(b1));
    _mm256_storeu_si256(b, convert8(t0));
    _mm256_storeu_si256(b + 1, convert8(t1));
  }
  swapWords(top, bottom, k, width);
}

// The four registers of leaf `leaf`, subleaf `subleaf`, all zero where the
// processor has no such leaf.
void cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
#if defined(_MSC_VER)
  int info[4];
  __cpuid(info, 0);
  if (static_cast<unsigned>(info[0]) < leaf) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    return;
  }
  __cpuidex(info, static_cast<int>(leaf), static_cast<int>(subleaf));
  for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(info[i]);
#else
  if (!__get_cpuid_count(leaf, subleaf, &regs[0], &regs[1], &regs[2],
                         &regs[3])) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
  }
#endif
}

// Which register states the system saves on a switch (XCR0).
OMBRIX_TARGET("xsave")
unsigned long long savedStates() { return _xgetbv(0); }

// Whether the processor and the system (which must save the wide
// registers) let AVX2 be used.
bool hasAvx2() {
  unsigned regs[4];
  cpuid(1, 0, regs);
  const bool osSaves = (regs[2] & (1u << 27)) != 0;           // OSXSAVE
  if (!osSaves || (regs[2] & (1u << 28)) == 0) return false;  // AVX
  if ((savedStates() & 6) != 6) return false;  // XMM and YMM state
  cpuid(7, 0, regs);
  return (regs[1] & (1u << 5)) != 0;
}

bool hasSsse3() {
  unsigned regs[4];
  cpuid(1, 0, regs);
  return (regs[2] & (1u << 9)) != 0;
}

#endif  // OMBRIX_X86

RowPass rowPassFor(PixelIsa isa) {
  switch (isa) {
#if OMBRIX_X86
    case PixelIsa::kAvx2:
      return hasAvx2() ? swapRowsAvx2 : nullptr;
    case PixelIsa::kSsse3:
      return hasSsse3() ? swapRowsSsse3 : nullptr;
#endif
    case PixelIsa::kPlain:
      return swapRowsPlain;
    default:
      return nullptr;
  }
}

RowPass bestRowPass() {
  for (PixelIsa isa : {PixelIsa::kAvx2, PixelIsa::kSsse3}) {
    if (RowPass pass = rowPassFor(isa)) return pass;
  }
  return swapRowsPlain;
}

void flipWith(RowPass pass, uint8_t* pixels, int32_t width, int32_t height,
              size_t stride) {
  for (int32_t j = 0, i = height - 1; j <= i; ++j, --i) {
    pass(pixels + static_cast<size_t>(j) * stride,
         pixels + static_cast<size_t>(i) * stride, width);
  }
}

}  // namespace

void flipBgrxToRgba(uint8_t* pixels, int32_t width, int32_t height,
                    size_t stride) {
  static const RowPass pass = bestRowPass();
  flipWith(pass, pixels, width, height, stride);
}

bool flipBgrxToRgbaWith(PixelIsa isa, uint8_t* pixels, int32_t width,
                        int32_t height, size_t stride) {
  const RowPass pass = rowPassFor(isa);
  if (pass == nullptr) return false;
  flipWith(pass, pixels, width, height, stride);
  return true;
}
