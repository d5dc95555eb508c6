// Conversions between the 32-bit blue, green, red, x pixels the desktop
// model composes and the bitmap depths of the stand-in display.
#pragma once

#include <cstdint>

namespace win32 {

// Row byte width of a device-dependent bitmap: word-aligned.
inline int ddbWidthBytes(int width, int bitsPerPixel) {
  return static_cast<int>((int64_t{width} * bitsPerPixel + 15) / 16 * 2);
}

// Row byte width of a device-independent bitmap: DWORD-aligned.
inline int64_t dibWidthBytes(int width, int bitsPerPixel) {
  return (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// Packs `width` BGRX pixels into one row of a display bitmap. The 16-bit
// display is 5-6-5, or 5-5-5 with `fiveFiveFive` (a 15-bit display);
// colours are truncated to the depth.
void packRow(const uint8_t* bgrx, int width, int bitsPerPixel, uint8_t* out,
             bool fiveFiveFive = false);

// Unpacks one row of a display bitmap into the pixel layout of a DIB of
// `dibBits` (16: 5-5-5, 24: B,G,R, 32: B,G,R,0). Channels narrower than 8
// bits are widened by repeating their high bits, as GDI does.
void convertRow(const uint8_t* in, int width, int bitsPerPixel, int dibBits,
                uint8_t* out, bool fiveFiveFive = false);

}  // namespace win32
