// The pixels a CImage holds, and the decoders and the encoder that fill and
// read them. One decoder per format, each over its library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "windows.h"

namespace win32::imaging {

// The most pixels (width × height) a decoded picture may have, 2^28 unless
// a test lowers it. Decoders refuse larger pictures before allocating.
uint64_t maxPixels();
void setMaxPixels(uint64_t pixels);

// A device-independent bitmap, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;  // 1, 4, 8 (indexed), 16, 24 or 32
  size_t pitch = 0;      // bytes between rows, a multiple of 4
  std::unique_ptr<uint8_t[]> bits;
  std::vector<RGBQUAD> colorTable;  // 2^bitsPerPixel entries when indexed
  bool hasAlpha = false;            // 32 bits: byte 3 is alpha
  bool rgb565 = false;              // 16 bits: 5-6-5 instead of 5-5-5

  bool indexed() const { return bitsPerPixel <= 8; }
  uint8_t* row(int y) { return bits.get() + pitch * static_cast<size_t>(y); }
  const uint8_t* row(int y) const {
    return bits.get() + pitch * static_cast<size_t>(y);
  }
};

// Sizes `picture` for width × height at `bitsPerPixel` and allocates its
// bits, not cleared (every decoder writes every row), and for indexed
// depths a black colour table. E_FAIL for an empty size or one over
// maxPixels(); E_OUTOFMEMORY when the bits cannot be had. Nothing is
// allocated on failure.
HRESULT allocatePicture(Picture* picture, int64_t width, int64_t height,
                        int bitsPerPixel);

// An encoded image in memory.
struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Each decoder fills `out` from `in`, or returns a failed HRESULT with
// `out` left empty and everything its library took given back.
HRESULT decodeBmp(Bytes in, Picture* out);
HRESULT decodeGif(Bytes in, Picture* out);
HRESULT decodeJpeg(Bytes in, Picture* out);
HRESULT decodePng(Bytes in, Picture* out);
HRESULT decodeTiff(Bytes in, Picture* out);

// Picks the decoder by the bytes' signature. E_FAIL for none.
HRESULT decodeImage(Bytes in, Picture* out);

// Encodes `picture` as a baseline JPEG (quality 75, 4:2:0, three
// components; alpha is dropped, colours stay unblended) into `out`.
HRESULT encodeJpeg(const Picture& picture, std::vector<uint8_t>* out);

// Expands row `y` of `picture` to `width` pixels of blue, green, red.
void rowToBgr(const Picture& picture, int y, uint8_t* out);

}  // namespace win32::imaging
