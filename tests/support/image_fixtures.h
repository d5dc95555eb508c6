// Encoded images made in memory for the tests, the fuzzer's seeds and the
// benchmark, each written through its format's library (BMP by hand), and a
// JPEG reader for checking what was saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct PngSpec {
  int width = 0, height = 0;
  int colorType = 2;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  // Rows as libpng takes them: packed samples, big-endian 16-bit ones.
  std::vector<Bytes> rows;
  std::vector<Rgb> palette;
  Bytes transparency;  // tRNS: alpha per palette entry, or a grey/RGB key
                       // as 2 or 6 big-endian bytes
};
Bytes png(const PngSpec& spec);

struct BmpSpec {
  int width = 0, height = 0;
  int bitsPerPixel = 24;
  bool topDown = false;
  // 40: BITMAPINFOHEADER (masks after it with bitfields), 124: V5 with
  // masks inside, 12: core header.
  int headerSize = 40;
  bool bitFields = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::vector<Rgb> palette;
  std::vector<Bytes> rows;  // top row first, packed, without padding
};
Bytes bmp(const BmpSpec& spec);

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes indices;  // width × height, rows top first
  int transparent = -1;
  bool interlaced = false;
};
// A GIF of `frames` on a screen of the given size, with one global palette.
Bytes gif(int screenWidth, int screenHeight, const std::vector<Rgb>& palette,
          const std::vector<GifFrame>& frames);

struct TiffPage {
  int width = 0, height = 0;
  int samples = 3;  // 3: RGB, 4: RGB with unassociated alpha
  Bytes pixels;     // rows top first, 8 bits a sample
};
Bytes tiff(const std::vector<TiffPage>& pages);

// A baseline JPEG of `rgb` (width × height × 3, rows top first) at the
// given quality, 4:2:0; `grey` writes one component of the red channel.
Bytes jpeg(int width, int height, const Bytes& rgb, int quality = 90,
           bool grey = false);

// A progressive JPEG of `rgb` (libjpeg's standard scan script) at quality
// 90, 4:4:4: the most scans an ordinary encoder gives a colour picture.
Bytes progressiveJpeg(int width, int height, const Bytes& rgb);

// A hostile progressive JPEG: one grey component of width × height, no DC
// scan, then `scans` identical AC refinement scans (1..63, Ah 1, Al 0)
// whose data is end-of-band runs alone. A few hundred bytes a scan, and
// each scan still a pass over every block of the picture.
Bytes refinementScanJpeg(int width, int height, int scans);

// A photo-like picture: smooth gradients with some texture, R,G,B.
Bytes photoLike(int width, int height);

struct DecodedJpeg {
  bool ok = false;
  int width = 0, height = 0, components = 0;
  bool progressive = false;
  Bytes rgb;  // width × height × 3
  std::vector<uint8_t> pixel(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
DecodedJpeg readJpeg(const Bytes& bytes);

Bytes readFile(const std::string& path);

}  // namespace fixtures
