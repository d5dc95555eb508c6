// The capture's in-place byte rotation on a 3840×2160 block, beside memcpy
// of the same block and an in-place pass that loads and stores back every
// 32 bytes unchanged (the floor for any in-place rewrite), all in one run.
// Prints the best time of each and the ratios to the read-and-write pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "baselines.h"
#include "rotate_pixels.h"

namespace {

constexpr int64_t kWidth = 3840, kHeight = 2160;
constexpr int64_t kBytes = kWidth * kHeight * 4;
constexpr int kRounds = 30;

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

  // Byte-exact check against the byte moves, once, on the same pattern.
  std::vector<unsigned char> expected = pattern;
  rotateByBytes(expected.data(), kBytes);
  block = pattern;
  rotatePixelBytes(block.data(), kBytes);
  const bool exact = block == expected;

  // Each pass rewrites the block in place; repeated rotations keep the
  // work the same (the values change, the memory traffic does not).
  const double memcpyMs = bench::bestMs(
      kRounds, [&] { std::memcpy(copy.data(), block.data(), kBytes); });
  const double readWriteMs = bench::bestMs(
      kRounds, [&] { bench::readWritePass(block.data(), kBytes); });
  const double rotateMs =
      bench::bestMs(kRounds, [&] { rotatePixelBytes(block.data(), kBytes); });
  const double byteMovesMs =
      bench::bestMs(kRounds, [&] { rotateByBytes(block.data(), kBytes); });

  const double mb = kBytes / 1e6;
  std::printf("block: %lldx%lld, %.1f MB; best of %d rounds\n",
              static_cast<long long>(kWidth), static_cast<long long>(kHeight),
              mb, kRounds);
  std::printf("%-24s %8.3f ms %8.1f MB/s\n", "memcpy", memcpyMs,
              mb / memcpyMs * 1e3);
  std::printf("%-24s %8.3f ms %8.1f MB/s\n", "read-and-write pass", readWriteMs,
              mb / readWriteMs * 1e3);
  std::printf("%-24s %8.3f ms %8.1f MB/s\n", "rotation (word loop)", rotateMs,
              mb / rotateMs * 1e3);
  std::printf("%-24s %8.3f ms %8.1f MB/s\n", "rotation (byte moves)",
              byteMovesMs, mb / byteMovesMs * 1e3);
  std::printf("rotation / read-and-write pass: %.3f (target <= 1.25)\n",
              rotateMs / readWriteMs);
  std::printf("rotation / memcpy: %.3f\n", rotateMs / memcpyMs);
  std::printf("byte moves / read-and-write pass: %.3f\n",
              byteMovesMs / readWriteMs);
  std::printf("byte-exact with the byte moves: %s\n", exact ? "yes" : "NO");
  return exact ? 0 : 1;
}
