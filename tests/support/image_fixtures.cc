/*
 * Builds small PNG, BMP, GIF, TIFF and JPEG files in memory from plain descriptions, and decodes
 * JPEGs back to RGB so that results can be checked. PNG, GIF and TIFF go through their libraries,
 * whose write callbacks append to or patch a byte vector; the BMP and the refinement-scan JPEG are
 * put together byte by byte, since their exact layout is the point. Each builder holds its own
 * library state and returns finished bytes, so calls do not depend on one another.
 */
#include "image_fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>

namespace fixtures {

namespace {

// The io pointer is the vector that png() handed to png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}

// Least significant byte first, as BMP wants: 0x1234 becomes 34 12.
void put16(Bytes* b, uint32_t v) {
  b->push_back(v & 0xFF);
  b->push_back((v >> 8) & 0xFF);
}
// A negative number passed in wraps to its two's complement, which is how bmp() writes a top-down
// height.
void put32(Bytes* b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// giflib takes a count other than n as a failed write.
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A file libtiff can seek in. The position may lie past the end: a read there gives nothing, and a
// write fills the gap with zeros.
struct MemoryFile {
  Bytes bytes;
  uint64_t position = 0;
};
tmsize_t tRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  // The inner min keeps the subtraction from wrapping when the position is past the end. With 10
  // bytes and position 8, a request for 4 gets 2; at position 12 it gets 0.
  const uint64_t k = std::min<uint64_t>(
      n, f->bytes.size() - std::min<uint64_t>(f->position, f->bytes.size()));
  std::memcpy(buf, f->bytes.data() + f->position, k);
  f->position += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  // Grows only when the write passes the end, because libtiff also goes back to overwrite offsets
  // it wrote earlier.
  if (f->position + n > f->bytes.size()) f->bytes.resize(f->position + n);
  std::memcpy(f->bytes.data() + f->position, buf, n);
  f->position += n;
  return n;
}
toff_t tSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_CUR   ? f->position
                  : whence == SEEK_END ? f->bytes.size()
                                       : 0;
  // The offset is unsigned, so a backward seek arrives as a huge number and comes out right by
  // wrapping round.
  f->position = base + off;
  return f->position;
}
// Nothing to close: the MemoryFile belongs to tiff(), which still needs its bytes afterwards.
int tClose(thandle_t) { return 0; }
toff_t tSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 says the file cannot be mapped, which makes libtiff use the read callback.
int tMap(thandle_t, void**, toff_t*) { return 0; }
void tUnmap(thandle_t, void*, toff_t) {}

// The manager must stay the first member: jpegFail turns libjpeg's pointer to it back into a
// JpegErrors.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
// libjpeg requires that error_exit does not return, so this jumps back into readJpegInto.
void jpegFail(j_common_ptr c) {
  longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1);
}

// Holds the setjmp in a frame without objects that need destroying; the decompressor and the
// output live in the caller and outlast the jump. On failure `out` may be partly filled.
bool readJpegInto(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                  const Bytes* bytes, DecodedJpeg* out) {
  if (setjmp(errors->jump)) return false;
  jpeg_mem_src(cinfo, bytes->data(), bytes->size());
  jpeg_read_header(cinfo, TRUE);
  // Taken from the file before conversion: a grey JPEG reports 1 here although `rgb` still gets
  // three bytes a pixel.
  out->components = cinfo->num_components;
  out->progressive = cinfo->progressive_mode;
  // Must come after the header is read, which sets a default, and before decompression starts,
  // which fixes the choice.
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  out->width = static_cast<int>(cinfo->output_width);
  out->height = static_cast<int>(cinfo->output_height);
  out->rgb.resize(size_t{3} * out->width * out->height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the next
  // row's place.
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row =
        out->rgb.data() + size_t{3} * out->width * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

Bytes png(const PngSpec& spec) {
  Bytes out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here; the structs are released before it becomes an
  // exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png fixture");
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth,
               spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const Rgb& c : spec.palette) palette.push_back(png_color{c.r, c.g, c.b});
  if (!palette.empty())
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 key{};
  // For a palette image the bytes are one alpha per entry. Otherwise they are one colour key of
  // big-endian 16-bit samples: two bytes for grey, six for red, green and blue. So {1, 2} is grey
  // 258. Another length leaves the key at 0.
  if (!spec.transparency.empty()) {
    const Bytes& t = spec.transparency;
    if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, t.data(), static_cast<int>(t.size()), nullptr);
    } else {
      if (t.size() == 2) key.gray = static_cast<png_uint_16>(t[0] << 8 | t[1]);
      if (t.size() == 6) {
        key.red = static_cast<png_uint_16>(t[0] << 8 | t[1]);
        key.green = static_cast<png_uint_16>(t[2] << 8 | t[3]);
        key.blue = static_cast<png_uint_16>(t[4] << 8 | t[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  // Writes the chunks that precede the pixels, so the header, palette and transparency must all be
  // set by now.
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const Bytes& r : spec.rows)
    rows.push_back(const_cast<png_bytep>(r.data()));
  // Takes whole rows even for an interlaced image; libpng makes the Adam7 passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes bmp(const BmpSpec& s) {
  const bool core = s.headerSize == 12;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes.
  const size_t stride =
      (static_cast<size_t>(s.width) * s.bitsPerPixel + 31) / 32 * 4;
  // With the 40-byte header the colour masks follow it as 12 extra bytes; larger headers have room
  // for them inside.
  const bool masksAfter = s.bitFields && s.headerSize == 40;
  const size_t tableBytes = s.palette.size() * (core ? 3 : 4);
  // Where the pixels start. A 40-byte header, no masks and two colours give 14 + 40 + 8 = 62. This
  // must match the bytes written below.
  const uint32_t offset =
      14 + s.headerSize + (masksAfter ? 12 : 0) + tableBytes;
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  put32(&b, offset + static_cast<uint32_t>(stride * s.height));
  put32(&b, 0);
  put32(&b, offset);
  put32(&b, s.headerSize);
  // The 12-byte header has 16-bit sizes and no fields for compression or palette length.
  if (core) {
    put16(&b, s.width);
    put16(&b, s.height);
    put16(&b, 1);
    put16(&b, s.bitsPerPixel);
  } else {
    put32(&b, s.width);
    // A negative height marks rows stored from the top.
    put32(&b, s.topDown ? -s.height : s.height);
    put16(&b, 1);
    put16(&b, s.bitsPerPixel);
    put32(&b, s.bitFields ? 3 : 0);
    put32(&b, static_cast<uint32_t>(stride * s.height));
    put32(&b, 2835);
    put32(&b, 2835);
    put32(&b, static_cast<uint32_t>(s.palette.size()));
    put32(&b, 0);
    // Masks first, then zeros until the header has the length it declares, counted after the
    // 14-byte file header.
    if (s.headerSize > 40) {
      for (uint32_t m : s.masks) put32(&b, m);
      while (b.size() < 14 + static_cast<size_t>(s.headerSize)) b.push_back(0);
    } else if (masksAfter) {
      for (int i = 0; i < 3; ++i) put32(&b, s.masks[i]);
    }
  }
  for (const Rgb& c : s.palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    if (!core) b.push_back(0);
  }
  for (int i = 0; i < s.height; ++i) {
    // The spec lists rows from the top. Bottom-up storage reverses them: with height 3, the first
    // row written is row 2.
    const Bytes& row = s.rows[s.topDown ? i : s.height - 1 - i];
    Bytes padded(row);
    padded.resize(stride, 0);
    b.insert(b.end(), padded.begin(), padded.end());
  }
  return b;
}

Bytes gif(int screenWidth, int screenHeight, const std::vector<Rgb>& palette,
          const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gifWrite, &error);
  std::vector<GifColorType> colors;
  for (const Rgb& c : palette) colors.push_back(GifColorType{c.r, c.g, c.b});
  // GIF colour tables hold a power of two entries, at least 2. Three colours need 2 bits, and the
  // fourth entry is filled with zeros.
  int bits = 1;
  while ((1 << bits) < static_cast<int>(colors.size())) ++bits;
  colors.resize(size_t{1} << bits);
  ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());
  // Set before the screen descriptor, because that call writes the file's signature.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, screenWidth, screenHeight, bits, 0, map);
  for (const GifFrame& f : frames) {
    // The control block must come before the image it applies to. Its first byte turns
    // transparency on, the next two are the delay in hundredths of a second, the last is the
    // transparent index.
    if (f.transparent >= 0) {
      GifByteType control[4] = {1, 10, 0,
                                static_cast<GifByteType>(f.transparent)};
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlaced,
                     nullptr);
    std::vector<int> order;
    // giflib writes lines in the order given, so an interlaced frame must be fed in pass order.
    // For height 8 that is 0, 4, 2, 6, 1, 3, 5, 7.
    if (f.interlaced) {
      const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = starts[p]; y < f.height; y += steps[p]) order.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      Bytes line(f.indices.begin() + static_cast<size_t>(y) * f.width,
                 f.indices.begin() + static_cast<size_t>(y + 1) * f.width);
      EGifPutLine(g, line.data(), f.width);
    }
  }
  // Writes the trailer, so `out` is complete only after this.
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes tiff(const std::vector<TiffPage>& pages) {
  MemoryFile file;
  TIFF* t = TIFFClientOpen("fixture", "w", &file, tRead, tWrite, tSeek, tClose,
                           tSize, tMap, tUnmap);
  for (const TiffPage& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page is one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Says that the fourth sample is alpha not multiplied into the colours.
    if (p.samples == 4) {
      uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (pages.size() > 1) {
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    }
    for (int y = 0; y < p.height; ++y) {
      TIFFWriteScanline(t,
                        const_cast<uint8_t*>(p.pixels.data()) +
                            static_cast<size_t>(y) * p.width * p.samples,
                        y, 0);
    }
    // Ends this page and starts an empty directory, which is why the loop sets each field again
    // for the next page.
    TIFFWriteDirectory(t);
  }
  // Flushes what is pending into the memory file, so the bytes are taken afterwards.
  TIFFClose(t);
  return file.bytes;
}

Bytes jpeg(int width, int height, const Bytes& rgb, int quality, bool grey) {
  tjhandle h = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  Bytes source(rgb);
  int format = TJPF_RGB, samp = TJSAMP_420;
  if (grey) {
    // Grey keeps the first of each pixel's three bytes, so `rgb` is expected to hold equal
    // channels or to mean its red one.
    source.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < source.size(); ++i) source[i] = rgb[3 * i];
    format = TJPF_GRAY;
    samp = TJSAMP_GRAY;
  }
  // With a null buffer the library allocates the output itself, hence tjFree below. The pitch of 0
  // means rows without padding.
  tjCompress2(h, source.data(), width, 0, height, format, &buffer, &size, samp,
              quality, 0);
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(h);
  return out;
}

Bytes progressiveJpeg(int width, int height, const Bytes& rgb) {
  tjhandle h = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &buffer, &size,
              TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(h);
  return out;
}

namespace {

// Entropy-coded bits, most significant first, with a zero byte stuffed
// after every 0xFF and the last byte padded with ones.
class BitWriter {
 public:
  explicit BitWriter(Bytes* out) : out_(out) {}
  // Takes the low `count` bits; a count of 0 writes nothing.
  void put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>((byte_ << 1) | ((bits >> i) & 1));
      if (++filled_ == 8) flush();
    }
  }
  // Adds nothing when the bits already end on a byte. After 010 it adds five ones, giving 0x5F.
  void finish() {
    while (filled_ != 0) put(1, 1);
  }

 private:
  void flush() {
    out_->push_back(byte_);
    // Without the stuffed zero a decoder would take 0xFF and the byte after it for a marker.
    if (byte_ == 0xFF) out_->push_back(0);
    byte_ = 0;
    filled_ = 0;
  }
  Bytes* out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

void segment(Bytes* out, uint8_t marker, const Bytes& body) {
  // The length counts its own two bytes but not the marker: a 65-byte body gives 67. It has 16
  // bits, so a body may have at most 65533 bytes.
  const size_t length = body.size() + 2;
  out->insert(out->end(), {0xFF, marker, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF)});
  out->insert(out->end(), body.begin(), body.end());
}

}  // namespace

// A grey progressive JPEG whose scans all refine coefficients 1 to 63 and contain nothing but
// end-of-band runs. A full run of 32767 blocks takes 15 bits, so a tiny file makes a decoder go
// over every block once per scan.
Bytes refinementScanJpeg(int width, int height, int scans) {
  Bytes out = {0xFF, 0xD8};
  Bytes quant = {0x00};
  quant.resize(65, 1);
  segment(&out, 0xDB, quant);
  segment(
      &out, 0xC2,
      {8, static_cast<uint8_t>(height >> 8),
       static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>(width >> 8),
       static_cast<uint8_t>(width & 0xFF), 1, 1, 0x11, 0});
  // AC table 0: the end-of-band codes EOB0 to EOB14, EOB14 of one bit and
  // the others of five, with their canonical codes.
  Bytes table = {0x10, 1, 0, 0, 0, 14};
  // The counts say one code of one bit and fourteen of five bits; the other lengths have none.
  table.resize(1 + 16, 0);
  // Symbols are listed by code length, so the one-bit EOB14 comes first with code 0. The next
  // codes double with each length, 10, 100, 1000, 10000, so the five-bit ones start at 0x10.
  table.push_back(0xE0);
  uint32_t codes[15];
  codes[14] = 0;
  for (int r = 0; r < 14; ++r) {
    table.push_back(static_cast<uint8_t>(r << 4));
    codes[r] = 0x10 + static_cast<uint32_t>(r);
  }
  segment(&out, 0xC4, table);
  // Partly covered blocks count as whole: a width of 17 takes 3.
  const uint64_t blocks = static_cast<uint64_t>((width + 7) / 8) *
                          static_cast<uint64_t>((height + 7) / 8);
  for (int scan = 0; scan < scans; ++scan) {
    segment(&out, 0xDA, {1, 1, 0x00, 1, 63, 0x10});
    BitWriter bits(&out);
    // EOBr and r extra bits cover 2^r to 2^(r+1) - 1 blocks.
    for (uint64_t left = blocks; left > 0;) {
      // The longest run EOB14 can express, 2^15 - 1.
      const uint64_t run = std::min<uint64_t>(left, 32767);
      int r = 0;
      while ((run >> (r + 1)) != 0) ++r;
      bits.put(codes[r], r == 14 ? 1 : 5);
      // The extra bits hold the run less 2^r. A run of 5 has r = 2: code 0x12 in five bits, then 1
      // in two bits.
      bits.put(static_cast<uint32_t>(run - (uint64_t{1} << r)), r);
      left -= run;
    }
    bits.finish();
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes photoLike(int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  // A fixed seed makes the picture the same on each run.
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // From -8 to 7, and the same for all three channels of a pixel, so the noise is in
      // brightness.
      const int n = static_cast<int>((noise >> 16) & 15) - 8;
      const int r = x * 255 / width + n, g = y * 255 / height + n,
                b = ((x + y) / 7 % 64) * 3 + 40 + n;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return rgb;
}

DecodedJpeg readJpeg(const Bytes& bytes) {
  DecodedJpeg out;
  // Data without the JPEG start bytes never reaches libjpeg; the result keeps its defaults.
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return out;
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  // The error manager must be in place before the decompressor is created, since creation already
  // uses it.
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  jpeg_create_decompress(&cinfo);
  out.ok = readJpegInto(&cinfo, &errors, &bytes, &out);
  // Reached after a failed decode too, because the jump ends inside readJpegInto.
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fixtures
