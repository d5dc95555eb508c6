// TIFF through libtiff: the first page, read through libtiff's RGBA
// interface. Pages with alpha are held as B,G,R,A (libtiff hands alpha
// premultiplied; it is undone here), all others as 32-bit B,G,R,x.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "picture.h"

namespace win32::imaging {

namespace {

// libtiff's client handle: decodeTiff passes its address to TIFFClientOpenExt and each callback
// gets it back. A seek may leave `position` past the end of `in`.
struct TiffSource {
  Bytes in;
  uint64_t position = 0;
};

tmsize_t readTiff(thandle_t h, void* out, tmsize_t count) {
  auto* s = static_cast<TiffSource*>(h);
  // A position at or past the end reads as 0 bytes; without this test the subtraction below would
  // wrap to a huge count.
  if (count <= 0 || s->position >= s->in.size) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count),
                                        s->in.size - s->position);
  std::memcpy(out, s->in.data + s->position, n);
  s->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t writeTiff(thandle_t, void*, tmsize_t) { return 0; }

// Moves without a range check and returns the new position. At position 100, a move of -20 arrives
// as 2^64 - 20 and the sum wraps to 80.
toff_t seekTiff(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->position;
  if (whence == SEEK_END) base = s->in.size;
  // toff_t is unsigned: a negative move arrives wrapped and wraps back.
  s->position = base + offset;
  return s->position;
}

int closeTiff(thandle_t) { return 0; }
toff_t sizeTiff(thandle_t h) { return static_cast<TiffSource*>(h)->in.size; }
// 0 tells libtiff that the input can't be mapped, so its data comes through readTiff.
int mapTiff(thandle_t, void**, toff_t*) { return 0; }
void unmapTiff(thandle_t, void*, toff_t) {}

// A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
// global handler.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
// Ends the image only if TIFFRGBAImageBegin succeeded. In decodeTiff it is declared after the
// TIFF, so it is destroyed before the file closes.
struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

}  // namespace

HRESULT decodeTiff(Bytes in, Picture* out) {
  *out = Picture{};
  // Declared first so that it outlives `tif`, whose closing still uses the callbacks.
  TiffSource source{in, 0};
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(
      TIFFOpenOptionsAlloc());
  if (!options) return E_OUTOFMEMORY;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  // No single buffer of libtiff's beyond what the largest picture needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(std::min<uint64_t>(
                                          maxPixels() * 8 + 65536, INT64_MAX)));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(
      "memory", "rm", &source, readTiff, writeTiff, seekTiff, closeTiff,
      sizeTiff, mapTiff, unmapTiff, options.get()));
  if (!tif) return E_FAIL;

  char message[1024];
  RgbaImage rgba;
  // The 1 makes libtiff stop at the first read error, so a damaged page fails in TIFFRGBAImageGet
  // instead of yielding a partial picture.
  if (!TIFFRGBAImageOK(tif.get(), message) ||
      !TIFFRGBAImageBegin(&rgba.image, tif.get(), 1, message))
    return E_FAIL;
  rgba.begun = true;
  // libtiff's default is bottom-left; with top-left the first raster row is the top one, the order
  // the loop below reads.
  rgba.image.req_orientation = ORIENTATION_TOPLEFT;
  HRESULT hr = allocatePicture(out, rgba.image.width, rgba.image.height, 32);
  if (FAILED(hr)) return hr;
  // libtiff writes straight into the picture's own buffer, and the loop below reorders the
  // channels there without a second one.
  auto* raster = reinterpret_cast<uint32_t*>(out->bits.get());
  if (!TIFFRGBAImageGet(&rgba.image, raster, rgba.image.width,
                        rgba.image.height)) {
    *out = Picture{};
    return E_FAIL;
  }
  const bool alpha = rgba.image.alpha != 0;
  out->hasAlpha = alpha;
  // Each raster word is R | G << 8 | B << 16 | A << 24.
  for (int y = 0; y < out->height; ++y) {
    uint8_t* p = out->row(y);
    for (int x = 0; x < out->width; ++x, p += 4) {
      const uint32_t v = raster[static_cast<size_t>(y) * out->width + x];
      unsigned r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v),
               a = TIFFGetA(v);
      // Undoes premultiplication with rounding: r = 64 at a = 128 gives (16320 + 64) / 128 = 128.
      // Alpha 0 would divide by zero and 255 changes nothing, so both are passed over; the cap
      // covers a channel larger than its alpha.
      if (alpha && a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
      p[3] = static_cast<uint8_t>(alpha ? a : 0);
    }
  }
  return S_OK;
}

}  // namespace win32::imaging
