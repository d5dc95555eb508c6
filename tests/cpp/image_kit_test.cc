// The stand-in image kit: how CImage::Load holds each source format, and
// the JPEG it writes.
#include <atlimage.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <unistd.h>

#include <cstring>
#include <tuple>

#include "image_fixtures.h"
#include "win32_testing.h"

namespace {

using fixtures::Bytes;
using fixtures::Rgb;

// Loads `bytes` into `image` through a stream over a global block, as the
// module does; returns Load's result.
HRESULT load(const Bytes& bytes, CImage* image) {
  // A moveable block is known by a handle, not an address, so it has to be locked before the bytes
  // can be copied in and unlocked afterwards.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  void* p = GlobalLock(block);
  if (p != nullptr) std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE makes the stream the block's owner: the Release below frees both, on failed loads too,
  // and a GlobalFree here would free the block twice.
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(block, TRUE, &stream));
  const HRESULT hr = image->Load(stream);
  stream->Release();
  return hr;
}

// Encodes `image` into memory and decodes the JPEG again.
fixtures::DecodedJpeg saveAndRead(const CImage& image) {
  // With no block given, the stream allocates its own and enlarges it as the encoder writes.
  IStream* out = nullptr;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &out));
  EXPECT_EQ(S_OK, image.Save(out, Gdiplus::ImageFormatJPEG));
  HGLOBAL block = nullptr;
  // The block still belongs to the stream, so its bytes are copied out before Release frees it.
  GetHGlobalFromStream(out, &block);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  Bytes jpeg(p, p + GlobalSize(block));
  GlobalUnlock(block);
  out->Release();
  return fixtures::readJpeg(jpeg);
}

// JPEG is lossy, so colours are compared channel by channel within a tolerance. `got` needs at
// least three values, in red, green, blue order.
void expectNear(const std::vector<uint8_t>& got, Rgb want, int tolerance,
                const std::string& what) {
  EXPECT_NEAR(got[0], want.r, tolerance) << what;
  EXPECT_NEAR(got[1], want.g, tolerance) << what;
  EXPECT_NEAR(got[2], want.b, tolerance) << what;
}

class ImageKit : public ::testing::Test {
 protected:
  // Runs after the test body has returned and its local images are gone, so a block or stream
  // still counted here has leaked. An image kept in the fixture itself would still be alive at
  // this point and fail the check.
  void TearDown() override {
    EXPECT_EQ(win32_testing::MemoryCounts{},
              win32_testing::liveMemoryObjects());
  }
};

// Builds a spec whose rows all hold `fill` as raw bytes, not as samples: below 8 bits one byte
// covers several pixels, and at 16 bits a sample takes two.
fixtures::PngSpec pngOf(int colorType, int depth, int width, int height,
                        uint8_t fill) {
  fixtures::PngSpec s;
  s.width = width;
  s.height = height;
  s.colorType = colorType;
  s.bitDepth = depth;
  const int channels = colorType == 0   ? 1
                       : colorType == 2 ? 3
                       : colorType == 3 ? 1
                       : colorType == 4 ? 2
                                        : 4;
  // Rounds a row up to whole bytes: 7 pixels of 2 bits are 14 bits, and (14 + 7) / 8 = 2 bytes; 7
  // pixels of 16-bit RGB are 336 bits, or 42 bytes.
  const size_t rowBytes =
      (static_cast<size_t>(width) * channels * depth + 7) / 8;
  for (int y = 0; y < height; ++y) s.rows.emplace_back(rowBytes, fill);
  return s;
}

TEST_F(ImageKit, PngHeldFormatFollowsColourTypeAndDepth) {
  struct Case {
    const char* name;
    int colorType, depth;
    // Raw transparency data, whose form depends on the colour type: one two-byte sample for grey,
    // three for RGB, and one alpha byte per entry for a palette. A grey or RGB key makes the held
    // image 32-bit with alpha, but a palette with alpha stays 8-bit without it.
    Bytes trns;
    int bpp;
    bool alpha;
  } cases[] = {
      {"rgb8", 2, 8, {}, 24, false},
      {"rgba8", 6, 8, {}, 32, true},
      {"rgba16", 6, 16, {}, 32, true},
      {"rgb16", 2, 16, {}, 32, false},
      {"rgb8+key", 2, 8, {0, 1, 0, 2, 0, 3}, 32, true},
      {"grey1", 0, 1, {}, 1, false},
      {"grey2", 0, 2, {}, 8, false},
      {"grey4", 0, 4, {}, 4, false},
      {"grey8", 0, 8, {}, 8, false},
      {"grey16", 0, 16, {}, 32, false},
      {"grey8+key", 0, 8, {0, 7}, 32, true},
      {"greyalpha8", 4, 8, {}, 32, true},
      {"palette1", 3, 1, {}, 1, false},
      {"palette2", 3, 2, {}, 8, false},
      {"palette4", 3, 4, {}, 4, false},
      {"palette8", 3, 8, {}, 8, false},
      {"palette8+alpha", 3, 8, {0, 0}, 8, false},
  };
  for (const Case& c : cases) {
    fixtures::PngSpec spec = pngOf(c.colorType, c.depth, 7, 5, 0);
    // The rows are all zero, so only entry 0 is used; two entries are enough at every palette
    // depth.
    if (c.colorType == 3) spec.palette = {{10, 20, 30}, {40, 50, 60}};
    spec.transparency = c.trns;
    CImage image;
    ASSERT_EQ(S_OK, load(fixtures::png(spec), &image)) << c.name;
    EXPECT_EQ(7, image.GetWidth()) << c.name;
    EXPECT_EQ(5, image.GetHeight()) << c.name;
    EXPECT_EQ(c.bpp, image.GetBPP()) << c.name;
    EXPECT_EQ(c.alpha, image.HasAlphaChannel()) << c.name;
    EXPECT_EQ(c.bpp <= 8, image.IsIndexed()) << c.name;
    // Rows are padded to four bytes. A width of 7 makes this count: at 24 bits a row has 21 bytes
    // of pixels and needs 24. The test also holds for a negative pitch.
    EXPECT_EQ(0, image.GetPitch() % 4) << c.name;
  }
}

TEST_F(ImageKit, SixteenBitPngKeepsItsColours) {
  fixtures::PngSpec spec = pngOf(2, 16, 4, 4, 0);
  for (auto& row : spec.rows)
    for (size_t i = 0; i < row.size(); i += 6) {
      row[i] = 0xC8, row[i + 1] = 0x00;      // red 0xC800
      row[i + 2] = 0x32, row[i + 3] = 0xFF;  // green 0x32FF
      row[i + 4] = 0x64, row[i + 5] = 0x10;  // blue 0x6410
    }
  CImage image;
  ASSERT_EQ(S_OK, load(fixtures::png(spec), &image));
  const fixtures::DecodedJpeg jpeg = saveAndRead(image);
  ASSERT_TRUE(jpeg.ok);
  // The high bytes are 200, 50 and 100, while 0x32FF rounds to 51. The tolerance of 3 accepts
  // truncation as well as rounding to 8 bits, besides the loss from JPEG.
  expectNear(jpeg.pixel(1, 1), {200, 51, 100}, 3, "16-bit");
}

TEST_F(ImageKit, TransparentPixelsKeepTheirUnblendedColours) {
  // Left half opaque red, right half fully transparent green.
  fixtures::PngSpec spec = pngOf(6, 8, 32, 16, 0);
  for (auto& row : spec.rows)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &row[4 * x];
      if (x < 16)
        p[0] = 255, p[3] = 255;
      else
        p[1] = 255, p[3] = 0;
    }
  CImage image;
  ASSERT_EQ(S_OK, load(fixtures::png(spec), &image));
  const fixtures::DecodedJpeg jpeg = saveAndRead(image);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(3, jpeg.components);
  // Both samples lie well away from the colour change at x = 16, where JPEG may smear one side
  // into the other. Blending with a black or white background would leave no green in the right
  // half, so green there shows that alpha was dropped and the colour kept.
  expectNear(jpeg.pixel(4, 8), {255, 0, 0}, 12, "opaque");
  expectNear(jpeg.pixel(27, 8), {0, 255, 0}, 12, "transparent");
}

TEST_F(ImageKit, PalettePngIsWrittenInItsPaletteColours) {
  fixtures::PngSpec spec = pngOf(3, 8, 32, 16, 0);
  spec.palette = {{250, 10, 10}, {10, 10, 250}};
  // The left half keeps the index 0 that pngOf filled in.
  for (auto& row : spec.rows)
    for (int x = 16; x < 32; ++x) row[x] = 1;
  CImage image;
  ASSERT_EQ(S_OK, load(fixtures::png(spec), &image));
  RGBQUAD table[2];
  image.GetColorTable(0, 2, table);
  EXPECT_EQ(250, table[1].rgbBlue);
  const fixtures::DecodedJpeg jpeg = saveAndRead(image);
  expectNear(jpeg.pixel(4, 8), {250, 10, 10}, 12, "entry 0");
  expectNear(jpeg.pixel(27, 8), {10, 10, 250}, 12, "entry 1");
}

fixtures::BmpSpec bmpOf(int bpp, int width, int height) {
  fixtures::BmpSpec s;
  s.width = width;
  s.height = height;
  s.bitsPerPixel = bpp;
  return s;
}

TEST_F(ImageKit, BmpDepthsAndRowOrders) {
  // Top half one colour, bottom half another, so row order shows.
  const Rgb top{200, 40, 40}, bottom{30, 60, 220};
  struct Case {
    const char* name;
    int bpp;
    bool topDown;
    int headerSize;
    bool fields;
    // Red, green, blue and alpha masks, in that order; a zero alpha mask means the file declares
    // no alpha.
    uint32_t masks[4];
    int heldBpp;
    bool alpha;
  } cases[] = {
      {"1-bit", 1, false, 40, false, {}, 1, false},
      {"4-bit top-down", 4, true, 40, false, {}, 4, false},
      {"8-bit core", 8, false, 12, false, {}, 8, false},
      {"16-bit 555", 16, false, 40, false, {}, 16, false},
      {"16-bit 565", 16, true, 40, true, {0xF800, 0x7E0, 0x1F, 0}, 16, false},
      {"24-bit", 24, false, 40, false, {}, 24, false},
      {"24-bit top-down", 24, true, 40, false, {}, 24, false},
      {"32-bit", 32, false, 40, false, {}, 32, false},
      {"32-bit alpha V5",
       32,
       false,
       124,
       true,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       32,
       true},
      {"32-bit odd masks",
       32,
       true,
       40,
       true,
       {0xFF, 0xFF00, 0xFF0000, 0},
       32,
       false},
  };
  for (const Case& c : cases) {
    fixtures::BmpSpec s = bmpOf(c.bpp, 16, 16);
    s.topDown = c.topDown;
    s.headerSize = c.headerSize;
    s.bitFields = c.fields;
    std::memcpy(s.masks, c.masks, sizeof s.masks);
    if (c.bpp <= 8) s.palette = {top, bottom};
    // A red mask of 0xFF puts red in the lowest byte, which comes first in a little-endian file,
    // so those rows are written red first instead of blue first.
    const bool rgbOrder = c.fields && c.masks[0] == 0xFF;
    for (int y = 0; y < 16; ++y) {
      // Rows are listed from the top of the picture for both row orders. Only the topDown flag
      // differs, and the expected colours below are the same either way.
      const Rgb k = y < 8 ? top : bottom;
      Bytes row;
      for (int x = 0; x < 16; ++x) {
        switch (c.bpp) {
          case 1:
            // One byte holds eight pixels here, and two in the 4-bit case, so a byte is added only
            // at every eighth or second x. 0xFF and 0x11 both set each of their pixels to index 1.
            if (x % 8 == 0) row.push_back(y < 8 ? 0x00 : 0xFF);
            break;
          case 4:
            if (x % 2 == 0) row.push_back(y < 8 ? 0x00 : 0x11);
            break;
          case 8:
            row.push_back(y < 8 ? 0 : 1);
            break;
          case 16: {
            const bool is565 = c.masks[0] == 0xF800;
            // The top colour {200, 40, 40} becomes 25, 10, 5 in 5-6-5, which packs to 0xC945 and
            // is stored as 45 C9. In 5-5-5 it becomes 25, 5, 5, or 0x64A5. The bits lost this way
            // are part of why the tolerance below is 14.
            const unsigned v =
                is565 ? (k.r >> 3) << 11 | (k.g >> 2) << 5 | k.b >> 3
                      : (k.r >> 3) << 10 | (k.g >> 3) << 5 | k.b >> 3;
            row.insert(row.end(), {uint8_t(v & 0xFF), uint8_t(v >> 8)});
            break;
          }
          case 24:
            row.insert(row.end(), {k.b, k.g, k.r});
            break;
          case 32:
            if (rgbOrder)
              row.insert(row.end(), {k.r, k.g, k.b, 0});
            else
              row.insert(row.end(), {k.b, k.g, k.r, uint8_t(c.alpha ? 0 : 0)});
            break;
        }
      }
      s.rows.push_back(row);
    }
    CImage image;
    ASSERT_EQ(S_OK, load(fixtures::bmp(s), &image)) << c.name;
    EXPECT_EQ(c.heldBpp, image.GetBPP()) << c.name;
    EXPECT_EQ(c.alpha, image.HasAlphaChannel()) << c.name;
    const fixtures::DecodedJpeg jpeg = saveAndRead(image);
    ASSERT_TRUE(jpeg.ok) << c.name;
    EXPECT_EQ(16, jpeg.width);
    // Rows 2 and 13 keep clear of the colour change at row 8. A picture held upside down would
    // swap the two colours and fail both checks.
    expectNear(jpeg.pixel(8, 2), top, 14, std::string(c.name) + " top");
    expectNear(jpeg.pixel(8, 13), bottom, 14, std::string(c.name) + " bottom");
  }
}

TEST_F(ImageKit, GifGivesItsFirstFrameOnTheLogicalScreen) {
  const std::vector<Rgb> palette = {{0, 0, 0}, {240, 200, 0}, {0, 90, 250}};
  fixtures::GifFrame first{0, 0, 24, 16, Bytes(24 * 16, 1), -1, true};
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 24; ++x) first.indices[y * 24 + x] = 2;
  // The second frame would paint the whole screen in entry 0, black, so showing it instead of the
  // first fails both colour checks.
  fixtures::GifFrame second{0, 0, 24, 16, Bytes(24 * 16, 0)};
  CImage image;
  ASSERT_EQ(S_OK,
            load(fixtures::gif(24, 16, palette, {first, second}), &image));
  EXPECT_EQ(8, image.GetBPP());
  EXPECT_EQ(24, image.GetWidth());
  EXPECT_EQ(16, image.GetHeight());
  const fixtures::DecodedJpeg jpeg = saveAndRead(image);
  expectNear(jpeg.pixel(12, 3), palette[1], 14, "top (first frame)");
  expectNear(jpeg.pixel(12, 12), palette[2], 14, "bottom (first frame)");
}

TEST_F(ImageKit, TiffGivesItsFirstPage) {
  fixtures::TiffPage first{20, 10, 3, Bytes(20 * 10 * 3)};
  for (size_t i = 0; i < first.pixels.size(); i += 3)
    first.pixels[i] = 30, first.pixels[i + 1] = 160, first.pixels[i + 2] = 90;
  // This page differs from the first in size, channels and colour, so each check below would
  // notice if it were loaded instead.
  fixtures::TiffPage second{5, 5, 4, Bytes(5 * 5 * 4, 255)};
  CImage image;
  ASSERT_EQ(S_OK, load(fixtures::tiff({first, second}), &image));
  EXPECT_EQ(20, image.GetWidth());
  EXPECT_EQ(10, image.GetHeight());
  EXPECT_FALSE(image.HasAlphaChannel());
  expectNear(saveAndRead(image).pixel(5, 5), {30, 160, 90}, 10, "page 1");
}

TEST_F(ImageKit, TiffWithAlphaIsHeldUnpremultiplied) {
  fixtures::TiffPage page{4, 4, 4, Bytes(4 * 4 * 4)};
  for (size_t i = 0; i < page.pixels.size(); i += 4)
    page.pixels[i] = 200, page.pixels[i + 1] = 100, page.pixels[i + 2] = 50,
    page.pixels[i + 3] = 128;
  CImage image;
  ASSERT_EQ(S_OK, load(fixtures::tiff({page}), &image));
  ASSERT_TRUE(image.HasAlphaChannel());
  const auto* p = static_cast<const uint8_t*>(image.GetBits());
  // The held order is blue, green, red, alpha. Premultiplied by 128 / 255 the colours would be
  // about 25, 50 and 100, far outside the tolerance of 2. All the pixels are alike, so the first
  // one stands for the rest.
  EXPECT_NEAR(50, p[0], 2);
  EXPECT_NEAR(100, p[1], 2);
  EXPECT_NEAR(200, p[2], 2);
  EXPECT_EQ(128, p[3]);
}

TEST_F(ImageKit, JpegColourAndGreyRoundTrip) {
  const Bytes rgb = fixtures::photoLike(48, 32);
  CImage colour, grey;
  ASSERT_EQ(S_OK, load(fixtures::jpeg(48, 32, rgb), &colour));
  EXPECT_EQ(24, colour.GetBPP());
  ASSERT_EQ(S_OK, load(fixtures::jpeg(48, 32, rgb, 90, true), &grey));
  // A grey JPEG is held as 8-bit indices into a colour table, not widened to 24 bits.
  EXPECT_EQ(8, grey.GetBPP());
  EXPECT_TRUE(grey.IsIndexed());
  const fixtures::DecodedJpeg out = saveAndRead(colour);
  EXPECT_EQ(48, out.width);
  EXPECT_EQ(32, out.height);
  EXPECT_FALSE(out.progressive);
}

TEST_F(ImageKit, BrokenInputFailsAndLeavesTheImageEmpty) {
  fixtures::PngSpec spec = pngOf(2, 8, 64, 64, 0);
  // Each byte depends on its row and column, so the picture does not compress to almost nothing
  // and half the file's length falls inside its data.
  for (int y = 0; y < 64; ++y)
    for (auto& b : spec.rows[y])
      b = static_cast<uint8_t>(b + y * 7 + (&b - spec.rows[y].data()));
  const Bytes png = fixtures::png(spec);
  const Bytes jpeg = fixtures::jpeg(64, 64, fixtures::photoLike(64, 64));
  const Bytes gif =
      fixtures::gif(8, 8, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 8, 8, Bytes(64, 1)}});
  const Bytes tiff = fixtures::tiff({{8, 8, 3, Bytes(192, 9)}});
  fixtures::BmpSpec b = bmpOf(24, 8, 8);
  for (int y = 0; y < 8; ++y) b.rows.emplace_back(24, 1);
  const Bytes bmp = fixtures::bmp(b);
  Bytes corruptPng = png;
  corruptPng[png.size() / 2] ^= 0x55;  // the CRC no longer matches
  // The cuts are meant to land in different parts of each format. For PNG, 33 bytes are the 8-byte
  // signature and the 25-byte header chunk, so the size is known but no pixel follows. The last
  // two cases match no format at all.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"png cut in its data", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"png header only", Bytes(png.begin(), png.begin() + 33)},
      {"png with a bad CRC", corruptPng},
      {"jpeg cut in its scan",
       Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"jpeg markers only", Bytes(jpeg.begin(), jpeg.begin() + 20)},
      {"gif without its frame", Bytes(gif.begin(), gif.begin() + 20)},
      {"tiff cut", Bytes(tiff.begin(), tiff.begin() + 12)},
      {"bmp cut in its rows", Bytes(bmp.begin(), bmp.end() - 10)},
      {"one byte", Bytes{0x89}},
      {"raw pixels", Bytes(400, 0x7F)},
  };
  for (const auto& c : cases) {
    CImage image;
    EXPECT_TRUE(FAILED(load(c.bytes, &image))) << c.name;
    // A failed load must not leave a half-decoded picture behind, since callers could then save
    // it.
    EXPECT_TRUE(image.IsNull()) << c.name;
    // An empty image writes nothing.
    EXPECT_EQ(E_FAIL,
              image.Save(L"ombrix-unwritten.jpg", Gdiplus::ImageFormatJPEG))
        << c.name;
    // The name is relative to the working directory, and a file of that name left there beforehand
    // would fail this check too.
    EXPECT_NE(0, access("ombrix-unwritten.jpg", F_OK)) << c.name;
  }
}

TEST_F(ImageKit, PicturesOverThePixelLimitAreRefusedBeforeAllocation) {
  // A well-formed GIF whose logical screen is 32768 × 16384 (2^29 pixels)
  // with a 1 × 1 frame: refused for its size, not for its data.
  CImage image;
  EXPECT_EQ(E_FAIL, load(fixtures::gif(32768, 16384, {{1, 2, 3}, {4, 5, 6}},
                                       {{0, 0, 1, 1, Bytes{1}}}),
                         &image));
  // The same kind of file with a small screen loads, so the refusal above is not caused by a frame
  // smaller than its screen.
  EXPECT_EQ(S_OK, load(fixtures::gif(64, 32, {{1, 2, 3}, {4, 5, 6}},
                                     {{0, 0, 1, 1, Bytes{1}}}),
                       &image));

  // The limit counts pixels, not sides, and is inclusive: 10 × 10 is exactly 100 and passes, 11 ×
  // 10 is 110 and fails, and 101 × 1 fails by a single pixel.
  win32_testing::ScopedImagePixelLimit limit(100);
  for (const auto& [w, h, ok] :
       {std::tuple{10, 10, true}, {11, 10, false}, {101, 1, false}}) {
    fixtures::BmpSpec b = bmpOf(24, w, h);
    for (int y = 0; y < h; ++y) b.rows.emplace_back(size_t{3} * w, 5);
    // One image takes the BMP and then the PNG, so in the 10 × 10 case the second load replaces a
    // picture already held.
    CImage bounded;
    EXPECT_EQ(ok, SUCCEEDED(load(fixtures::bmp(b), &bounded))) << w << "x" << h;
    fixtures::PngSpec p = pngOf(2, 8, w, h, 5);
    EXPECT_EQ(ok, SUCCEEDED(load(fixtures::png(p), &bounded))) << w << "x" << h;
  }
}

// With the largest picture at 1024 × 1024, a scan over one component of it
// is 16384 blocks, and 20 such passes are the most a file may cost.
TEST_F(ImageKit, ProgressiveScansAreBoundedByTheWorkTheyCost) {
  win32_testing::ScopedImagePixelLimit limit(1024 * 1024);
  // Cost is blocks times scans, and the budget is 16384 * 20 = 327680. A 512 × 512 picture has
  // 4096 blocks, so 80 scans use exactly that. A 64 × 64 picture has 64, so 500 scans cost only
  // 32000; the 501st is refused by a separate limit on the number of scans.
  const struct {
    const char* name;
    int width, height, scans;
    HRESULT expected;
  } cases[] = {
      {"twenty passes over the largest picture", 1024, 1024, 20, S_OK},
      {"one pass more", 1024, 1024, 21, E_FAIL},
      {"forty passes over a quarter of it", 512, 512, 80, S_OK},
      {"five hundred scans of a small picture", 64, 64, 500, S_OK},
      {"one scan more than the most", 64, 64, 501, E_FAIL},
  };
  for (const auto& c : cases) {
    CImage image;
    EXPECT_EQ(
        c.expected,
        load(fixtures::refinementScanJpeg(c.width, c.height, c.scans), &image))
        << c.name;
  }
  // An ordinary progressive colour picture of the largest size still
  // decodes, to its colours.
  const Bytes rgb = fixtures::photoLike(1024, 1024);
  CImage image;
  ASSERT_EQ(S_OK, load(fixtures::progressiveJpeg(1024, 1024, rgb), &image));
  ASSERT_EQ(24, image.GetBPP());
  // GetBits points at the picture's top row and the pitch steps down one row, so this is the same
  // row 500 that is read from `rgb` below.
  const auto* row = static_cast<const uint8_t*>(image.GetBits()) +
                    static_cast<size_t>(image.GetPitch()) * 500;
  // Since 97 is one more than a multiple of 8, successive samples fall on successive columns of
  // the 8-pixel blocks.
  for (int x = 0; x < 1024; x += 97) {
    const uint8_t* want = &rgb[(500 * size_t{1024} + x) * 3];
    EXPECT_NEAR(want[0], row[3 * x + 2], 12) << x;  // held as blue, green, red
    EXPECT_NEAR(want[1], row[3 * x + 1], 12) << x;
    EXPECT_NEAR(want[2], row[3 * x], 12) << x;
  }
}

TEST_F(ImageKit, SaveChoosesTheEncoderByFormatNotByName) {
  CImage image;
  // The image is loaded first so that the failures below come from the format asked for, not from
  // an empty image.
  ASSERT_EQ(S_OK, load(fixtures::png(pngOf(2, 8, 4, 4, 9)), &image));
  IStream* out = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &out));
  EXPECT_EQ(E_FAIL, image.Save(out, Gdiplus::ImageFormatPNG));
  EXPECT_EQ(E_FAIL, image.Save(out, GUID_NULL));
  // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
  STATSTG stat;
  out->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(0u, stat.cbSize.QuadPart);  // nothing was written
  out->Release();
}

}  // namespace
