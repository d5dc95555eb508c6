// BMP as GDI+ reads it: 1, 4 and 8 bits with a colour table, 16, 24 and 32
// bits uncompressed or with bit-field masks, rows bottom-up (positive
// height) or top-down (negative height). Core (12-byte) and 40-, 52-, 56-,
// 108- and 124-byte info headers. Run-length and embedded JPEG/PNG
// compression are not read.
#include <algorithm>
#include <cstring>

#include "picture.h"

namespace win32::imaging {

namespace {

// Reads the file and info headers, settles the channel masks, checks that the rows fit inside the
// input, then chooses the depth the picture is held in, allocates it and fills the colour table
// and rows. Most layouts keep the file's depth and are copied row by row; unusual masks go through
// Channel into 32-bit pixels. The order matters: sizes taken from the headers are checked against
// the input before anything is allocated or read through them. A failure after allocation resets
// the picture to empty.
constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

uint16_t u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The top byte is made unsigned before the shift, since a value of 128 or more moved up 24 places
// would not fit a signed int.
uint32_t u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One channel of a bit-field mask, widened to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // Finds the lowest set bit and the length of the run above it: 0x07E0 gives shift 5 and bits 6.
  // A zero mask has to leave early, because the first loop would find no set bit to stop at.
  explicit Channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1) != 0) ++bits;
  }
  uint8_t operator()(uint32_t pixel) const {
    if (bits == 0) return 0;
    uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    // Repeat the high bits into the low ones, as GDI widens channels.
    const uint32_t top = v << (8 - bits);
    // With 5 bits, v = 22 gives top = 176, then 176 >> 5 = 5 is merged in for 181. Full scale, 31,
    // becomes 255 rather than 248.
    uint32_t wide = top;
    for (int s = bits; s < 8; s += bits) wide |= top >> s;
    return static_cast<uint8_t>(wide);
  }
};

}  // namespace

HRESULT decodeBmp(Bytes in, Picture* out) {
  *out = Picture{};
  const uint8_t* d = in.data;
  // Covers the 14-byte file header and the smallest info header, so the reads below stay in bounds
  // and in.size - 14 cannot wrap.
  if (in.size < 14 + 12) return E_FAIL;
  const uint32_t pixelOffset = u32(d + 10);
  const uint32_t headerSize = u32(d + 14);
  if (headerSize > in.size - 14) return E_FAIL;
  const uint8_t* h = d + 14;

  // Held in 64 bits so that negating a height of -2^31 and multiplying the width by the depth
  // cannot overflow.
  int64_t width, height;
  int bpp;
  uint32_t compression = kRgb, colorsUsed = 0;
  size_t paletteEntrySize = 4;
  if (headerSize == 12) {
    width = u16(h + 4);
    height = static_cast<int16_t>(u16(h + 6));
    if (u16(h + 8) != 1) return E_FAIL;
    bpp = u16(h + 10);
    paletteEntrySize = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 ||
             headerSize == 108 || headerSize == 124) {
    width = static_cast<int32_t>(u32(h + 4));
    height = static_cast<int32_t>(u32(h + 8));
    if (u16(h + 12) != 1) return E_FAIL;
    bpp = u16(h + 14);
    compression = u32(h + 16);
    colorsUsed = u32(h + 32);
  } else {
    return E_FAIL;
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return E_FAIL;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return E_FAIL;

  // Masks: in the header from 52 bytes on, else just after a 40-byte one.
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t tableOffset = 14 + headerSize;
  const bool fields =
      compression == kBitFields || compression == kAlphaBitFields;
  if (compression != kRgb && !(fields && (bpp == 16 || bpp == 32)))
    return E_FAIL;
  if (fields) {
    const int count = compression == kAlphaBitFields ? 4 : 3;
    if (headerSize >= 52) {
      // The header size bounds the loop: 52 bytes hold three masks, 56 or more hold the fourth,
      // alpha, as well.
      for (int i = 0; i < 4 && 40 + 4 * i + 4 <= static_cast<int>(headerSize);
           ++i)
        masks[i] = u32(h + 40 + 4 * i);
    } else {
      if (in.size < tableOffset + 4 * count) return E_FAIL;
      for (int i = 0; i < count; ++i) masks[i] = u32(d + tableOffset + 4 * i);
      // The colour table, if there is one, starts after the masks.
      tableOffset += 4 * count;
    }
  } else if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }

  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 * 4 = 12 bytes. A
  // positive width makes this at least 4, so the division below is defined.
  const size_t stride = static_cast<size_t>((width * bpp + 31) / 32 * 4);
  // Divides instead of multiplying so that a huge height cannot overflow, and runs before the
  // allocation so that a short file claiming a large picture costs no memory.
  if (pixelOffset > in.size ||
      static_cast<uint64_t>(height) > (in.size - pixelOffset) / stride)
    return E_FAIL;  // truncated

  // The held format.
  int held = bpp;
  bool alpha = false, rgb565 = false, convert = false;
  if (bpp == 16) {
    if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x1F &&
        masks[3] == 0) {
    } else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x1F &&
               masks[3] == 0) {
      rgb565 = true;
    } else {
      // A 16-bit picture can be held as 5-5-5 or 5-6-5 without alpha; other masks are widened to
      // 32 bits.
      held = 32;
      convert = true;
      alpha = masks[3] != 0;
    }
  } else if (bpp == 32) {
    alpha = masks[3] != 0;
    convert = !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 &&
                masks[2] == 0xFF && (masks[3] == 0 || masks[3] == 0xFF000000));
  }

  HRESULT hr = allocatePicture(out, width, height, held);
  if (FAILED(hr)) return hr;
  out->hasAlpha = alpha;
  out->rgb565 = rgb565;

  if (bpp <= 8) {
    const uint32_t capacity = 1u << bpp;
    const uint32_t entries = colorsUsed == 0 ? capacity : colorsUsed;
    if (entries > 256) {
      *out = Picture{};
      return E_FAIL;
    }
    // A count above the depth's capacity is cut to it, since the table allocated for the picture
    // has just 1 << bpp entries. Entries the file does not supply stay black.
    uint32_t usable = std::min(entries, capacity);
    // A table shorter than its count (core headers have no count) ends
    // where the pixels begin.
    if (pixelOffset >= tableOffset) {
      usable = std::min<uint64_t>(
          usable, (pixelOffset - tableOffset) / paletteEntrySize);
    }
    if (tableOffset + usable * paletteEntrySize > in.size) {
      *out = Picture{};
      return E_FAIL;
    }
    for (uint32_t i = 0; i < usable; ++i) {
      const uint8_t* e = d + tableOffset + i * paletteEntrySize;
      out->colorTable[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
  }

  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), a(masks[3]);
  // For rows copied as they are, the held depth equals the file's, so both values come from the
  // same rounding and are equal.
  const size_t rowBytes = std::min(stride, out->pitch);
  for (int64_t y = 0; y < height; ++y) {
    // Picture rows run top down, so a bottom-up file of 4 rows supplies its row 3 for y = 0.
    const uint8_t* src =
        d + pixelOffset +
        stride * static_cast<size_t>(topDown ? y : height - 1 - y);
    uint8_t* dst = out->row(static_cast<int>(y));
    if (!convert) {
      std::memcpy(dst, src, rowBytes);
      continue;
    }
    for (int64_t x = 0; x < width; ++x, dst += 4) {
      const uint32_t v = bpp == 16 ? u16(src + 2 * x) : u32(src + 4 * x);
      dst[0] = blue(v);
      dst[1] = green(v);
      dst[2] = red(v);
      dst[3] = alpha ? a(v) : 0;
    }
  }
  return S_OK;
}

}  // namespace win32::imaging
