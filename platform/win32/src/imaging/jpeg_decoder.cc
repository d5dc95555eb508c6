// JPEG through libjpeg (libjpeg-turbo). libjpeg reports errors through
// error_exit, which longjmps back into readJpeg; that frame keeps no object
// with a destructor, and everything allocated lives in JpegContext.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "picture.h"

namespace win32::imaging {

namespace {

// A file of several scans (progressive, or sequential with one scan a
// component) makes the decoder pass over the blocks of every component a
// scan names, however little data the scan holds: a few hundred bytes of
// end-of-band runs are a pass over a whole picture. Past this many scans,
// or past this much work in all (block passes, counted in passes over one
// component of the largest picture a CImage may hold), the file is taken
// as hostile. An ordinary encoder's progressive colour picture at 4:4:4
// makes 14 such passes.
constexpr int kMaxScans = 500;
constexpr uint64_t kMaxComponentPasses = 20;

// What the progress monitor keeps between calls.
struct JpegProgress {
  jpeg_progress_mgr manager;
  int countedScan = 0;       // the last scan whose blocks were counted
  uint64_t blockPasses = 0;  // blocks visited by the scans so far
};

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

struct JpegContext {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  JpegProgress progress;
  bool created = false;
  std::unique_ptr<uint8_t[]> cmykRow;
  Picture* out = nullptr;
  HRESULT failure = E_FAIL;

  ~JpegContext() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

void failJpeg(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings are quiet, except those that mean the image data ran out: a
// picture with a missing part is not decoded.
void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) failJpeg(cinfo);
}

// Called before each piece of input is taken in, so a new scan is seen (its
// header read, its data not yet) before any of its work is done.
void countScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* progress = reinterpret_cast<JpegProgress*>(d->progress);
  if (d->input_scan_number == progress->countedScan) return;
  progress->countedScan = d->input_scan_number;
  if (d->input_scan_number > kMaxScans) failJpeg(cinfo);
  for (int i = 0; i < d->comps_in_scan; ++i) {
    const jpeg_component_info* c = d->cur_comp_info[i];
    progress->blockPasses += static_cast<uint64_t>(c->width_in_blocks) *
                             static_cast<uint64_t>(c->height_in_blocks);
  }
  if (progress->blockPasses > kMaxComponentPasses * (maxPixels() / 64))
    failJpeg(cinfo);
}

// Adobe CMYK and YCCK files store inverted ink values.
void cmykToBgrx(const uint8_t* in, int width, bool inverted, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    unsigned c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2],
             k = in[4 * x + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[4 * x] = static_cast<uint8_t>((y * k + 127) / 255);
    out[4 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    out[4 * x + 2] = static_cast<uint8_t>((c * k + 127) / 255);
    out[4 * x + 3] = 0;
  }
}

HRESULT readJpeg(JpegContext* c, Bytes in) {
  j_decompress_ptr cinfo = &c->cinfo;
  if (setjmp(c->errors.jump)) return c->failure;
  c->created = true;  // destroying a zeroed or half-made object is safe
  jpeg_create_decompress(cinfo);
  cinfo->progress = &c->progress.manager;
  jpeg_mem_src(cinfo, in.data, static_cast<unsigned long>(in.size));
  jpeg_read_header(cinfo, TRUE);

  int bpp;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      bpp = 8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      bpp = 32;
      break;
    default:
      cinfo->out_color_space = JCS_EXT_BGR;
      bpp = 24;
      break;
  }
  c->failure =
      allocatePicture(c->out, cinfo->image_width, cinfo->image_height, bpp);
  if (FAILED(c->failure)) return c->failure;
  c->failure = E_FAIL;
  Picture* p = c->out;
  if (bpp == 8) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<BYTE>(i);
      p->colorTable[i] = RGBQUAD{v, v, v, 0};
    }
  }
  const bool cmyk = cinfo->out_color_space == JCS_CMYK;
  if (cmyk) {
    c->cmykRow.reset(new (std::nothrow) uint8_t[size_t{4} * p->width]);
    if (!c->cmykRow) return E_OUTOFMEMORY;
  }

  jpeg_start_decompress(cinfo);
  if (static_cast<int>(cinfo->output_width) != p->width ||
      static_cast<int>(cinfo->output_height) != p->height)
    return E_FAIL;
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    JSAMPROW row = cmyk ? c->cmykRow.get() : p->row(y);
    jpeg_read_scanlines(cinfo, &row, 1);
    if (cmyk) cmykToBgrx(row, p->width, cinfo->saw_Adobe_marker, p->row(y));
  }
  jpeg_finish_decompress(cinfo);
  return S_OK;
}

}  // namespace

HRESULT decodeJpeg(Bytes in, Picture* out) {
  JpegContext c;
  c.out = out;
  std::memset(&c.cinfo, 0, sizeof c.cinfo);
  c.cinfo.err = jpeg_std_error(&c.errors.manager);
  c.errors.manager.error_exit = failJpeg;
  c.errors.manager.emit_message = onMessage;
  c.progress.manager.progress_monitor = countScans;
  const HRESULT hr = readJpeg(&c, in);
  if (FAILED(hr)) *out = Picture{};
  return hr;
}

}  // namespace win32::imaging
