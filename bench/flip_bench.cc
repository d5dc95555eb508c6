// The flip-and-convert pass beside two floors on the same block: memcpy of
// the block, and an in-place pass that loads and stores back every 32 bytes.
// Prints the best of several runs of each, and the ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "baselines.h"
#include "capture.h"

namespace {

// The pass byte by byte, as plainly as it can be written: the reference the
// fast pass must match exactly.
void referencePass(uint8_t* p, int width, int height, size_t stride) {
  for (int i = height - 1; i >= height / 2; --i) {
    const int j = height - 1 - i;
    uint8_t* top = p + j * stride;
    uint8_t* bottom = p + i * stride;
    for (size_t k = 0; k < stride; k += 4) {
      const uint8_t t[4] = {top[k], top[k + 1], top[k + 2], top[k + 3]};
      const uint8_t b[4] = {bottom[k], bottom[k + 1], bottom[k + 2],
                            bottom[k + 3]};
      bottom[k] = t[2], bottom[k + 1] = t[1], bottom[k + 2] = t[0];
      bottom[k + 3] = 255;
      top[k] = b[2], top[k + 1] = b[1], top[k + 2] = b[0], top[k + 3] = 255;
    }
  }
  (void)width;
}

uint8_t* alignedBlock(size_t n) {
  return static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64));
}

}  // namespace

int main() {
  std::printf("%-10s %10s %10s %10s %10s %12s %12s %s\n", "size", "memcpy",
              "rw-floor", "flip", "bytewise", "flip/floor", "flip/memcpy",
              "exact");
  const struct {
    int w, h;
  } sizes[] = {{1920, 1080}, {3840, 2160}, {7680, 4320}};
  for (const auto& s : sizes) {
    const size_t stride = static_cast<size_t>(s.w) * 4;
    const size_t n = stride * s.h;
    uint8_t* block = alignedBlock(n);
    uint8_t* copy = alignedBlock(n);
    for (size_t i = 0; i < n; ++i)
      block[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    std::memcpy(copy, block, n);  // touches both blocks before timing

    // Byte-exact against the reference.
    std::vector<uint8_t> expected(block, block + n);
    referencePass(expected.data(), s.w, s.h, stride);
    flipBgrxToRgba(copy, s.w, s.h, stride);
    const bool exact = std::memcmp(copy, expected.data(), n) == 0;

    const int runs = s.w >= 7680 ? 5 : 15;
    const double memcpyMs =
        bench::bestMs(runs, [&] { std::memcpy(copy, block, n); });
    const double floorMs =
        bench::bestMs(runs, [&] { bench::readWritePass(block, n); });
    const double flipMs =
        bench::bestMs(runs, [&] { flipBgrxToRgba(block, s.w, s.h, stride); });
    const double byteMs =
        bench::bestMs(3, [&] { referencePass(block, s.w, s.h, stride); });
    std::printf("%4dx%-5d %8.3fms %8.3fms %8.3fms %8.3fms %12.2f %12.2f %s\n",
                s.w, s.h, memcpyMs, floorMs, flipMs, byteMs, flipMs / floorMs,
                flipMs / memcpyMs, exact ? "yes" : "NO");
    std::free(block);
    std::free(copy);
  }
  return 0;
}
