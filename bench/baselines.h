// What the benchmarks measure against: the best of several timed runs, and
// the floor for any in-place pass over a block.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace bench {

// The best time of `runs` calls of f(), in milliseconds.
template <typename F>
double bestMs(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

// Loads every 32 bytes of the block and stores them back unchanged; the
// empty asm keeps the compiler from dropping the store of an unchanged
// value.
inline void readWritePass(unsigned char* p, size_t n) {
  typedef unsigned char Half __attribute__((vector_size(16)));
  for (size_t i = 0; i + 32 <= n; i += 32) {
    Half a, b;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + 16, 16);
    asm volatile("" : "+x"(a), "+x"(b));
    std::memcpy(p + i, &a, 16);
    std::memcpy(p + i + 16, &b, 16);
  }
}

}  // namespace bench
