// The floors an in-place pass over a block is measured against, built the
// way the passes are (an AVX2 version beside the default one, chosen by the
// processor):
// - readWritePass: every 32 bytes loaded and stored back unchanged, in
//   address order;
// - swapRowsPass: the flip's own access pattern, each row exchanged with
//   its mirror, 32 bytes at a time, with no conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

namespace detail {

// The empty asm makes the compiler keep a store of the value it loaded.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline void readWriteAvx2(uint8_t* p,
                                                          size_t n) {
  typedef uint8_t Chunk __attribute__((vector_size(32)));
  for (size_t i = 0; i + 32 <= n; i += 32) {
    Chunk c;
    std::memcpy(&c, p + i, 32);
    asm volatile("" : "+x"(c));
    std::memcpy(p + i, &c, 32);
  }
}

__attribute__((target("avx2"))) inline void swapAvx2(uint8_t* a, uint8_t* b,
                                                     size_t n) {
  typedef uint8_t Chunk __attribute__((vector_size(32)));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Chunk x, y;
    std::memcpy(&x, a + i, 32);
    std::memcpy(&y, b + i, 32);
    std::memcpy(a + i, &y, 32);
    std::memcpy(b + i, &x, 32);
  }
  for (; i < n; ++i) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

inline bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
#else
inline bool hasAvx2() { return false; }
inline void readWriteAvx2(uint8_t*, size_t) {}
inline void swapAvx2(uint8_t*, uint8_t*, size_t) {}
#endif

inline void readWriteSse(uint8_t* p, size_t n) {
  typedef uint8_t Half __attribute__((vector_size(16)));
  for (size_t i = 0; i + 32 <= n; i += 32) {
    Half a, b;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + 16, 16);
    asm volatile("" : "+x"(a), "+x"(b));
    std::memcpy(p + i, &a, 16);
    std::memcpy(p + i + 16, &b, 16);
  }
}

inline void swapSse(uint8_t* a, uint8_t* b, size_t n) {
  typedef uint8_t Half __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Half x, y;
    std::memcpy(&x, a + i, 16);
    std::memcpy(&y, b + i, 16);
    std::memcpy(a + i, &y, 16);
    std::memcpy(b + i, &x, 16);
  }
  for (; i < n; ++i) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace detail

// Loads every 32 bytes of the block and stores them back unchanged.
inline void readWritePass(uint8_t* p, size_t n) {
  if (detail::hasAvx2()) {
    detail::readWriteAvx2(p, n);
  } else {
    detail::readWriteSse(p, n);
  }
}

// Exchanges each row of `height` rows `rowBytes` long, `stride` apart, with
// its mirror (the first with the last, ...); the middle row of an odd
// height is loaded and stored back.
inline void swapRowsPass(uint8_t* p, size_t rowBytes, int height,
                         size_t stride) {
  const bool avx2 = detail::hasAvx2();
  for (int j = 0, i = height - 1; j < i; ++j, --i) {
    uint8_t* top = p + static_cast<size_t>(j) * stride;
    uint8_t* bottom = p + static_cast<size_t>(i) * stride;
    if (avx2) {
      detail::swapAvx2(top, bottom, rowBytes);
    } else {
      detail::swapSse(top, bottom, rowBytes);
    }
  }
  if (height % 2 == 1) {
    readWritePass(p + static_cast<size_t>(height / 2) * stride, rowBytes);
  }
}

}  // namespace bench
