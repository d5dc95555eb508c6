// Writes images made by the fixture library into a directory:
//   ombrix_fixtures seeds DIR        small images of every format, for the
//                                    fuzzer's seed corpus
//   ombrix_fixtures photo DIR W H    photo.png, photo.jpg and photo.bmp of a
//                                    W × H photo-like picture
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "image_fixtures.h"

using namespace fixtures;

namespace {

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// BMP stores a pixel as blue, green, red, so each RGB triple is reversed: 1, 2, 3 becomes 3, 2, 1.
// Rows stay top first and unpadded, as BmpSpec wants them.
BmpSpec bmp24(int w, int h, const Bytes& rgb) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  for (int y = 0; y < h; ++y) {
    Bytes row;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      row.insert(row.end(), {p[2], p[1], p[0]});
    }
    s.rows.push_back(row);
  }
  return s;
}

void seeds(const std::string& dir) {
  const int w = 13, h = 9;
  const Bytes rgb = photoLike(w, h);
  PngSpec p;
  p.width = w;
  p.height = h;
  for (int y = 0; y < h; ++y)
    p.rows.emplace_back(rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
  write(dir + "/rgb.png", png(p));
  p.interlaced = true;
  write(dir + "/interlaced.png", png(p));

  PngSpec pal;
  pal.width = w;
  pal.height = h;
  pal.colorType = 3;
  pal.bitDepth = 4;
  pal.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  // Covers the first two of four palette entries: red is fully transparent, green about half. PNG
  // treats entries beyond the list as opaque.
  pal.transparency = {0, 128};
  for (int y = 0; y < h; ++y) {
    // Two pixels share a byte, so 13 pixels take 7 bytes and the low half of the last one stays
    // zero.
    Bytes row((w + 1) / 2);
    // Even columns fill the high half of the byte, odd ones the low half. At y = 1, columns 0 and
    // 1 have indices 1 and 2, giving 0x12.
    for (int x = 0; x < w; ++x) row[x / 2] |= ((x + y) % 4) << (x % 2 ? 0 : 4);
    pal.rows.push_back(row);
  }
  write(dir + "/palette.png", png(pal));

  PngSpec grey16;
  grey16.width = w;
  grey16.height = h;
  grey16.colorType = 4;  // grey with alpha
  grey16.bitDepth = 16;
  // Grey and alpha take two bytes each, hence four a pixel. Row 3 is filled with 60, so both
  // samples read 0x3C3C; the last row's 160 still fits a byte.
  for (int y = 0; y < h; ++y) grey16.rows.emplace_back(size_t{4} * w, y * 20);
  write(dir + "/grey-alpha16.png", png(grey16));

  write(dir + "/colour.jpg", jpeg(w, h, rgb));
  write(dir + "/grey.jpg", jpeg(w, h, rgb, 80, true));
  write(dir + "/rgb24.bmp", bmp(bmp24(w, h, rgb)));

  BmpSpec b8;
  b8.width = w;
  b8.height = h;
  b8.bitsPerPixel = 8;
  b8.topDown = true;
  b8.palette = {{1, 2, 3}, {200, 100, 50}, {0, 0, 0}};
  for (int y = 0; y < h; ++y) b8.rows.emplace_back(w, y % 3);
  write(dir + "/indexed8.bmp", bmp(b8));

  BmpSpec b32;
  b32.width = w;
  b32.height = h;
  b32.bitsPerPixel = 32;
  b32.headerSize = 124;
  b32.bitFields = true;
  b32.masks[0] = 0xFF0000, b32.masks[1] = 0xFF00, b32.masks[2] = 0xFF,
  b32.masks[3] = 0xFF000000;
  for (int y = 0; y < h; ++y) b32.rows.emplace_back(size_t{4} * w, y * 25);
  write(dir + "/alpha32.bmp", bmp(b32));

  // The first frame fills the screen with index 1 and is interlaced; its transparent index 2
  // occurs in no pixel. The second is a 3 × 3 patch of index 0 at (2, 2), with neither option.
  GifFrame f1{0, 0, w, h, Bytes(static_cast<size_t>(w) * h, 1), 2, true};
  GifFrame f2{2, 2, 3, 3, Bytes(9, 0)};
  write(dir + "/two-frames.gif",
        gif(w, h, {{0, 0, 0}, {255, 255, 0}, {0, 128, 255}}, {f1, f2}));

  TiffPage t1{w, h, 3, rgb};
  // 3 × 2 pixels of 4 samples make the 24 bytes. Size and sample count both differ from the first
  // page's.
  TiffPage t2{3, 2, 4, Bytes(24, 77)};
  write(dir + "/two-pages.tif", tiff({t1, t2}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "seeds") {
    seeds(argv[2]);
    return 0;
  }
  if (argc >= 5 && std::string(argv[1]) == "photo") {
    const std::string dir = argv[2];
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const Bytes rgb = photoLike(w, h);
    PngSpec p;
    p.width = w;
    p.height = h;
    // Offsets are widened before multiplying, because a large picture exceeds an int: 30000 ×
    // 30000 pixels take 2.7 billion bytes.
    for (int y = 0; y < h; ++y)
      p.rows.emplace_back(rgb.begin() + static_cast<size_t>(y) * w * 3,
                          rgb.begin() + static_cast<size_t>(y + 1) * w * 3);
    write(dir + "/photo.png", png(p));
    write(dir + "/photo.jpg", jpeg(w, h, rgb));
    write(dir + "/photo.bmp", bmp(bmp24(w, h, rgb)));
    return 0;
  }
  std::fprintf(stderr, "usage: %s seeds DIR | photo DIR WIDTH HEIGHT\n",
               argv[0]);
  return 2;
}
