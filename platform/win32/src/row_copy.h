// Copying whole rows of pixels between bitmaps at the speed of memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32 {

// Copies `rows` rows of `rowBytes` bytes: row r of `from` (rows `fromStride`
// bytes apart, read first to last) to `to` + r × `toStride`, where
// `toStride` may be negative to lay the rows down in the other order. The
// rows must not overlap.
void copyRows(const uint8_t* from, size_t fromStride, uint8_t* to,
              ptrdiff_t toStride, size_t rowBytes, int rows);

}  // namespace win32
