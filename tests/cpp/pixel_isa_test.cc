// The flip's choice of instruction set agrees with the compiler's own
// reading of the processor: a routine is offered exactly where the
// processor (and the system, for AVX2's wide registers) has its set.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "flip_bgrx_to_rgba.h"

#if defined(__x86_64__) || defined(__i386__)
TEST(PixelIsa, OfferedExactlyWhereTheProcessorHasIt) {
  const struct {
    PixelIsa isa;
    bool present;
    const char* name;
  } isas[] = {{PixelIsa::kAvx2, __builtin_cpu_supports("avx2") != 0, "AVX2"},
              {PixelIsa::kSsse3, __builtin_cpu_supports("ssse3") != 0, "SSSE3"},
              {PixelIsa::kPlain, true, "plain"}};
  for (const auto& isa : isas) {
    std::vector<uint8_t> pixel = {1, 2, 3, 4};
    EXPECT_EQ(flipBgrxToRgbaWith(isa.isa, pixel.data(), 1, 1, 4), isa.present)
        << isa.name;
  }
}
#endif
