// Pictures: allocation under the size limit, choosing a decoder, and
// expanding held rows for the encoder.
#include "picture.h"

#include <atomic>
#include <cstring>
#include <new>

namespace win32::imaging {

namespace {
// Holds the shared pixel limit and the steps common to the formats: allocation, choice of decoder,
// and expansion of rows to blue, green, red. decodeImage matches the leading bytes and hands over
// to one decoder; the BMP and GIF decoders come back to allocatePicture for their storage, which
// applies the limit. The limit is atomic, so it can be changed while another thread decodes.
std::atomic<uint64_t> pixelLimit{uint64_t{1} << 28};

bool startsWith(Bytes in, const char* signature, size_t length) {
  return in.size >= length && std::memcmp(in.data, signature, length) == 0;
}
}  // namespace

uint64_t maxPixels() { return pixelLimit; }
void setMaxPixels(uint64_t pixels) { pixelLimit = pixels; }

HRESULT allocatePicture(Picture* picture, int64_t width, int64_t height,
                        int bitsPerPixel) {
  // With both sides within 31 bits, the 64-bit product below cannot overflow.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
    return E_FAIL;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      maxPixels())
    return E_FAIL;
  // Rounds the row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4
  // = 16 bytes.
  const size_t pitch =
      static_cast<size_t>((width * bitsPerPixel + 31) / 32 * 4);
  const size_t bytes = pitch * static_cast<size_t>(height);
  // Allocated into a local first, so the picture keeps its old fields when the size is refused or
  // memory runs out.
  std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[bytes]);
  if (!bits) return E_OUTOFMEMORY;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->bitsPerPixel = bitsPerPixel;
  picture->pitch = pitch;
  picture->bits = std::move(bits);
  // One entry for each value a pixel can take, so an index read from a row needs no range check;
  // deeper formats get an empty table.
  picture->colorTable.assign(bitsPerPixel <= 8 ? size_t{1} << bitsPerPixel : 0,
                             RGBQUAD{0, 0, 0, 0});
  picture->hasAlpha = false;
  picture->rgb565 = false;
  return S_OK;
}

HRESULT decodeImage(Bytes in, Picture* out) {
  *out = Picture{};
  HRESULT hr = E_FAIL;
  // Lengths are passed explicitly because the TIFF signatures contain a zero byte, where a string
  // length would stop.
  if (startsWith(in, "\x89PNG\r\n\x1a\n", 8)) {
    hr = decodePng(in, out);
  } else if (startsWith(in, "\xFF\xD8\xFF", 3)) {
    hr = decodeJpeg(in, out);
  } else if (startsWith(in, "GIF87a", 6) || startsWith(in, "GIF89a", 6)) {
    hr = decodeGif(in, out);
  } else if (startsWith(in, "BM", 2)) {
    hr = decodeBmp(in, out);
  } else if (startsWith(in, "II*\0", 4) || startsWith(in, "MM\0*", 4)) {
    hr = decodeTiff(in, out);
  }
  if (FAILED(hr)) *out = Picture{};
  return hr;
}

// The caller supplies at least 3 * width bytes at out; no padding is written.
void rowToBgr(const Picture& picture, int y, uint8_t* out) {
  const uint8_t* in = picture.row(y);
  const int width = picture.width;
  switch (picture.bitsPerPixel) {
    case 1:
    case 4:
    case 8: {
      const int bpp = picture.bitsPerPixel;
      const int perByte = 8 / bpp;
      const unsigned mask = (1u << bpp) - 1;
      for (int x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0; at 1 bit, x = 0 shifts by 7.
        const int shift = 8 - bpp * (x % perByte + 1);
        const RGBQUAD& c =
            picture.colorTable[(in[x / perByte] >> shift) & mask];
        out[3 * x] = c.rgbBlue;
        out[3 * x + 1] = c.rgbGreen;
        out[3 * x + 2] = c.rgbRed;
      }
      break;
    }
    case 16:
      for (int x = 0; x < width; ++x) {
        const unsigned v = in[2 * x] | (in[2 * x + 1] << 8);
        unsigned r, g, b = v & 0x1F;
        if (picture.rgb565) {
          r = (v >> 11) & 0x1F;
          g = (v >> 5) & 0x3F;
          // Green has 6 bits here, so it is widened by 2 rather than 3: 63 becomes 252 | 3 = 255.
          g = (g << 2) | (g >> 4);
        } else {
          r = (v >> 10) & 0x1F;
          g = (v >> 5) & 0x1F;
          g = (g << 3) | (g >> 2);
        }
        // Copies the top bits into the gap so that full scale stays full: 31 becomes 248 | 7 =
        // 255, and 16 becomes 128 | 4 = 132.
        out[3 * x] = static_cast<uint8_t>((b << 3) | (b >> 2));
        out[3 * x + 1] = static_cast<uint8_t>(g);
        out[3 * x + 2] = static_cast<uint8_t>((r << 3) | (r >> 2));
      }
      break;
    case 24:
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
      break;
    case 32:
      // The fourth byte is skipped, whether or not it holds alpha.
      for (int x = 0; x < width; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
      }
      break;
  }
}

}  // namespace win32::imaging
