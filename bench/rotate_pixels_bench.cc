// The capture's in-place byte rotation on a 3840×2160 block, beside memcpy
// of the same block and the in-place read-and-write pass (every 32 bytes
// loaded and stored back unchanged: the floor for any in-place rewrite in
// address order), interleaved in one run. Prints medians with their range
// and the ratios; every variant's output is checked first.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "baselines.h"
#include "rotate_pixels.h"
#include "timer.h"

namespace {

constexpr int64_t kWidth = 3840, kHeight = 2160;
constexpr int64_t kBytes = kWidth * kHeight * 4;
constexpr int kRounds = 21;

// The rotation one byte move at a time, to check the fast one against.
void rotateByBytes(unsigned char* p, int64_t count) {
  for (int64_t i = 0; i + 3 < count; i += 4) {
    p[i] = p[i + 1];
    p[i + 1] = p[i + 2];
    p[i + 2] = p[i + 3];
    p[i + 3] = 255;
  }
}

}  // namespace

int main() {
  std::vector<unsigned char> block(kBytes), copy(kBytes), pattern(kBytes);
  uint32_t state = 12345;
  for (auto& b : pattern) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(state >> 24);
  }

  // Every variant's output against its reference, on the same pattern.
  std::vector<unsigned char> expected = pattern;
  rotateByBytes(expected.data(), kBytes);
  block = pattern;
  rotatePixelBytes(block.data(), kBytes);
  const bool rotationExact = block == expected;
  block = pattern;
  bench::readWritePass(block.data(), kBytes);
  const bool floorExact = block == pattern;
  std::memcpy(copy.data(), block.data(), kBytes);
  const bool exact = rotationExact && floorExact && copy == pattern;

  // Each pass rewrites the block in place; repeated rotations keep the
  // work the same (the values change, the memory traffic does not).
  const std::vector<bench::Spread> t = bench::interleaved(
      kRounds, {[&] { std::memcpy(copy.data(), block.data(), kBytes); },
                [&] { bench::readWritePass(block.data(), kBytes); },
                [&] { rotatePixelBytes(block.data(), kBytes); },
                [&] { rotateByBytes(block.data(), kBytes); }});

  std::printf("block: %lldx%lld, %.1f MB; %d rounds, median [min-max]\n",
              static_cast<long long>(kWidth), static_cast<long long>(kHeight),
              kBytes / 1e6, kRounds);
  const char* names[] = {"memcpy", "read-and-write floor", "rotation",
                         "rotation (byte moves)"};
  for (size_t i = 0; i < t.size(); ++i) {
    std::printf("  %-24s %s\n", names[i], bench::format(t[i]).c_str());
  }
  std::printf("rotation / read-and-write floor: %.2f (target <= 1.25)\n",
              t[2].median / t[1].median);
  std::printf("rotation / memcpy: %.2f\n", t[2].median / t[0].median);
  std::printf("byte moves / rotation: %.1f\n", t[3].median / t[2].median);
  std::printf("outputs match their references: %s\n", exact ? "yes" : "NO");
  return exact ? 0 : 1;
}
