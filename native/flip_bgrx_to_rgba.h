// The flip-and-convert pass of flipBgrxToRgba (capture.h) with a chosen
// instruction set, so that tests and benchmarks can check each against the
// others; flipBgrxToRgba uses the best the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PixelIsa { kAvx2, kSsse3, kPlain };

// flipBgrxToRgba's pass with `isa`; false, with nothing done, when the
// processor (or this build's target) does not have it.
bool flipBgrxToRgbaWith(PixelIsa isa, uint8_t* pixels, int32_t width,
                        int32_t height, size_t stride);
