// Blue, green, red, x pixels (a little-endian 0xXXRRGGBB word, as X
// servers, Wayland's XRGB buffers and composed scenes hold them) turned
// into red, green, blue, 255: the bytes a capture hands to JavaScript.
#pragma once

#include <cstddef>
#include <cstdint>

namespace desktop {

// `width`×`height` pixels read from `from` (rows `fromStride` bytes apart)
// written to `to` (rows `toStride` apart). `from` may be `to` (the same
// strides): the pixels are then turned in place. Runs at the speed of
// memory: AVX2 where the processor has it, chosen when first used.
void bgrxToRgba(const uint8_t* from, size_t fromStride, uint8_t* to,
                size_t toStride, int32_t width, int32_t height);

}  // namespace desktop
