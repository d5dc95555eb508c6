// The window server's pixel order from the desktop source's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace macos {

// Rewrites `count` pixels at `pixels` in place from blue, green, red, x to
// alpha, red, green, blue with alpha 255. One pass, vectorised where the
// processor allows.
void bgrxToArgb(uint8_t* pixels, size_t count);

}  // namespace macos
