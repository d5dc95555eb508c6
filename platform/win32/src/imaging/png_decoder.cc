// PNG through libpng. libpng reports errors by longjmp, so the decoding
// itself (readPng) keeps no object with a destructor in its frame; all it
// allocates lives in PngContext, owned by the caller.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "picture.h"

namespace win32::imaging {

namespace {

struct PngContext {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Bytes in;
  size_t position = 0;
  std::unique_ptr<png_bytep[]> rows;
  Picture* out = nullptr;
  HRESULT failure = E_FAIL;  // what a longjmp out of libpng means

  ~PngContext() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
  }
};

void fail(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep out, size_t count) {
  auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
  if (count > c->in.size - c->position) png_error(png, "truncated");
  std::memcpy(out, c->in.data + c->position, count);
  c->position += count;
}

// Grey levels of an indexed picture made from a grey PNG of `depth` bits.
void fillGreyTable(Picture* p, int depth) {
  const int levels = 1 << depth;
  for (int i = 0; i < levels; ++i) {
    const auto v = static_cast<BYTE>(i * 255 / (levels - 1));
    p->colorTable[i] = RGBQUAD{v, v, v, 0};
  }
}

HRESULT readPng(PngContext* c) {
  if (setjmp(png_jmpbuf(c->png))) return c->failure;
  png_structp png = c->png;
  png_infop info = c->info;
  png_set_read_fn(png, c, readBytes);
  // The pixel limit is ours; libpng's own per-side limit would refuse
  // pictures GDI+ reads.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colorType = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  int bpp;
  bool alpha = false;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // Indexed, whatever tRNS says: the colour table carries no alpha.
    bpp = depth == 2 ? 8 : depth;
    if (depth == 2) png_set_packing(png);
  } else if ((colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparency) {
    bpp = 32;
    alpha = true;
    if (transparency) png_set_tRNS_to_alpha(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if (depth == 16) png_set_scale_16(png);
    png_set_expand(png);
    png_set_bgr(png);
  } else if (colorType == PNG_COLOR_TYPE_GRAY && depth <= 8) {
    bpp = depth == 2 ? 8 : depth;
    if (depth == 2) png_set_packing(png);
  } else if (colorType == PNG_COLOR_TYPE_RGB && depth == 8) {
    bpp = 24;
    png_set_bgr(png);
  } else {
    // 16-bit grey and 48-bit colour have no GDI form: 32 bits, no alpha.
    bpp = 32;
    png_set_scale_16(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
  }
  png_set_interlace_handling(png);

  c->failure = allocatePicture(c->out, width, height, bpp);
  if (FAILED(c->failure)) return c->failure;
  c->failure = E_FAIL;
  Picture* p = c->out;
  p->hasAlpha = alpha;

  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) == 0 || entries <= 0)
      return E_FAIL;
    const int usable =
        std::min(entries, static_cast<int>(p->colorTable.size()));
    for (int i = 0; i < usable; ++i) {
      p->colorTable[i] =
          RGBQUAD{palette[i].blue, palette[i].green, palette[i].red, 0};
    }
  } else if (bpp <= 8) {
    fillGreyTable(p, depth);
  }

  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) > p->pitch) return E_FAIL;
  c->rows.reset(new (std::nothrow) png_bytep[p->height]);
  if (!c->rows) return E_OUTOFMEMORY;
  for (int y = 0; y < p->height; ++y) c->rows[y] = p->row(y);
  png_read_image(png, c->rows.get());
  return S_OK;
}

}  // namespace

HRESULT decodePng(Bytes in, Picture* out) {
  PngContext c;
  c.in = in;
  c.out = out;
  c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail,
                                 ignoreWarning);
  if (c.png == nullptr) return E_OUTOFMEMORY;
  c.info = png_create_info_struct(c.png);
  if (c.info == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = readPng(&c);
  if (FAILED(hr)) *out = Picture{};
  return hr;
}

}  // namespace win32::imaging
