// The capture's flip-and-convert pass beside its floors on the same block:
// memcpy of the block, the in-place read-and-write pass (every 32 bytes
// loaded and stored back) and the pass's own access pattern without the
// conversion (each row swapped with its mirror). All run interleaved;
// prints medians with their range, and the pass's ratios to each floor.
// Each variant's output is first checked against a plain reference.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "baselines.h"
#include "capture.h"
#include "flip_bgrx_to_rgba.h"
#include "timer.h"

namespace {

// The pass byte by byte, as plainly as it can be written: the reference the
// fast pass must match exactly.
void referencePass(uint8_t* p, int height, size_t stride) {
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
}

// The rows in reverse order: what the swap floor must leave.
std::vector<uint8_t> mirroredRows(const uint8_t* p, int height, size_t stride) {
  std::vector<uint8_t> out(stride * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.data() + y * stride, p + (height - 1 - y) * stride, stride);
  }
  return out;
}

uint8_t* alignedBlock(size_t n) {
  return static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64));
}

}  // namespace

int main() {
  const struct {
    int w, h, rounds;
  } sizes[] = {{1920, 1080, 21}, {3840, 2160, 15}, {7680, 4320, 7}};
  std::printf("flip-and-convert pass and its floors; median [min-max]\n");
  bool allExact = true;
  for (const auto& s : sizes) {
    const size_t stride = static_cast<size_t>(s.w) * 4;
    const size_t n = stride * s.h;
    uint8_t* block = alignedBlock(n);
    uint8_t* copy = alignedBlock(n);
    std::vector<uint8_t> pattern(n);
    for (size_t i = 0; i < n; ++i) {
      pattern[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }

    // Every variant's output against its reference, on the same pattern.
    std::vector<uint8_t> expected = pattern;
    referencePass(expected.data(), s.h, stride);
    std::memcpy(copy, pattern.data(), n);
    flipBgrxToRgba(copy, s.w, s.h, stride);
    const bool flipExact = std::memcmp(copy, expected.data(), n) == 0;
    std::memcpy(copy, pattern.data(), n);
    const bool sse2 =
        flipBgrxToRgbaWith(PixelIsa::kSsse3, copy, s.w, s.h, stride);
    const bool sse2Exact = !sse2 || std::memcmp(copy, expected.data(), n) == 0;
    std::memcpy(copy, pattern.data(), n);
    bench::readWritePass(copy, n);
    const bool floorExact = std::memcmp(copy, pattern.data(), n) == 0;
    std::memcpy(copy, pattern.data(), n);
    bench::swapRowsPass(copy, stride, s.h, stride);
    const bool swapExact =
        std::memcmp(copy, mirroredRows(pattern.data(), s.h, stride).data(),
                    n) == 0;
    std::memcpy(block, pattern.data(), n);
    std::memcpy(copy, block, n);
    const bool memcpyExact = std::memcmp(copy, pattern.data(), n) == 0;
    const bool exact =
        flipExact && sse2Exact && floorExact && swapExact && memcpyExact;
    allExact = allExact && exact;

    // The passes rewrite the block in place; repeating them keeps the
    // memory traffic the same.
    const std::vector<bench::Spread> t = bench::interleaved(
        s.rounds,
        {[&] { std::memcpy(copy, block, n); },
         [&] { bench::readWritePass(block, n); },
         [&] { bench::swapRowsPass(block, stride, s.h, stride); },
         [&] { flipBgrxToRgba(block, s.w, s.h, stride); },
         [&] { referencePass(block, s.h, stride); },
         [&] { flipBgrxToRgbaWith(PixelIsa::kSsse3, block, s.w, s.h, stride); },
         [&] {
           flipBgrxToRgbaWith(PixelIsa::kPlain, block, s.w, s.h, stride);
         }});
    std::printf(
        "%dx%d, %.1f MB, %d rounds; outputs %s\n", s.w, s.h, n / 1e6, s.rounds,
        exact ? "match their references" : "DIFFER from their references");
    const char* names[] = {"memcpy",
                           "read-and-write floor",
                           "row-swap floor",
                           "flip-and-convert pass",
                           "byte-by-byte pass",
                           "the pass with SSSE3",
                           "the pass in plain words"};
    for (size_t i = 0; i < t.size(); ++i) {
      if (i == 5 && !sse2) continue;
      std::printf("  %-24s %s\n", names[i], bench::format(t[i]).c_str());
    }
    std::printf(
        "  pass / read-and-write floor %.2f, / row-swap floor %.2f, / memcpy "
        "%.2f; byte-by-byte / pass %.1f\n",
        t[3].median / t[1].median, t[3].median / t[2].median,
        t[3].median / t[0].median, t[4].median / t[3].median);
    if (sse2) {
      std::printf("  SSSE3 pass / row-swap floor %.2f\n",
                  t[5].median / t[2].median);
    }
    {
      std::printf("  plain pass / row-swap floor %.2f\n",
                  t[6].median / t[2].median);
    }
    std::free(block);
    std::free(copy);
  }
  return allExact ? 0 : 1;
}
