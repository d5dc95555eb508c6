// Placing an output's frame into a capture: each format's byte order, rows
// the compositor stored bottom-up, outputs turned or scaled, and the clip to
// the captured area.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "screencopy.h"

namespace {

using desktop::Rect;
using desktop::wayland::Image;
using desktop::wayland::placedArea;
using desktop::wayland::placeFrame;

// A frame `width` × `height` whose pixel (x, y) holds the bytes x, y, 0x80,
// 0xff in memory order.
struct Frame {
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  Frame(uint32_t w, uint32_t h) : width(w), height(h), bytes(w * h * 4) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &bytes[(y * w + x) * 4];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 0x80;
        p[3] = 0xff;
      }
    }
  }
  Image image(uint32_t format) const {
    return Image{bytes.data(), format, width, height, width * 4};
  }
};

// The capture's pixel (x, y) of `width`-wide pixels: blue, green, red.
std::array<uint8_t, 3> at(const std::vector<uint8_t>& pixels, int width, int x,
                          int y) {
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}

using Pixel = std::array<uint8_t, 3>;
// The frame pixel (x, y) as a BGRX format shows it, and as an RGBX one.
Pixel bgrx(int x, int y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x80};
}
Pixel rgbx(int x, int y) {
  return {0x80, static_cast<uint8_t>(y), static_cast<uint8_t>(x)};
}

struct Case {
  const char* name;
  uint32_t format;
  bool yInvert;
  int32_t transform;
  uint32_t frameWidth, frameHeight;
  Rect place;
  // Capture pixels (x, y) and the frame pixel each must hold.
  std::vector<std::pair<std::array<int, 2>, Pixel>> expected;
};

TEST(WaylandPlaceFrame, EachFormatRowOrderTurnAndScale) {
  const Case cases[] = {
      {"xrgb8888 as it is",
       WL_SHM_FORMAT_XRGB8888,
       false,
       WL_OUTPUT_TRANSFORM_NORMAL,
       3,
       2,
       {0, 0, 3, 2},
       {{{0, 0}, bgrx(0, 0)}, {{2, 0}, bgrx(2, 0)}, {{1, 1}, bgrx(1, 1)}}},
      {"argb8888 as it is",
       WL_SHM_FORMAT_ARGB8888,
       false,
       WL_OUTPUT_TRANSFORM_NORMAL,
       3,
       2,
       {0, 0, 3, 2},
       {{{2, 1}, bgrx(2, 1)}}},
      {"xbgr8888 has red first",
       WL_SHM_FORMAT_XBGR8888,
       false,
       WL_OUTPUT_TRANSFORM_NORMAL,
       3,
       2,
       {0, 0, 3, 2},
       {{{0, 0}, rgbx(0, 0)}, {{2, 1}, rgbx(2, 1)}}},
      {"abgr8888 has red first",
       WL_SHM_FORMAT_ABGR8888,
       false,
       WL_OUTPUT_TRANSFORM_NORMAL,
       3,
       2,
       {0, 0, 3, 2},
       {{{1, 0}, rgbx(1, 0)}}},
      {"rows bottom-up",
       WL_SHM_FORMAT_XRGB8888,
       true,
       WL_OUTPUT_TRANSFORM_NORMAL,
       3,
       2,
       {0, 0, 3, 2},
       {{{0, 0}, bgrx(0, 1)}, {{2, 1}, bgrx(2, 0)}}},
      {"a half turn",
       WL_SHM_FORMAT_XRGB8888,
       false,
       WL_OUTPUT_TRANSFORM_180,
       3,
       2,
       {0, 0, 3, 2},
       {{{0, 0}, bgrx(2, 1)}, {{2, 1}, bgrx(0, 0)}, {{1, 0}, bgrx(1, 1)}}},
      // A 3 × 2 frame shown 2 wide and 3 high.
      {"a quarter turn",
       WL_SHM_FORMAT_XRGB8888,
       false,
       WL_OUTPUT_TRANSFORM_90,
       3,
       2,
       {0, 0, 2, 3},
       {{{0, 0}, bgrx(0, 1)}, {{1, 0}, bgrx(0, 0)}, {{0, 2}, bgrx(2, 1)}}},
      {"three quarters",
       WL_SHM_FORMAT_XRGB8888,
       false,
       WL_OUTPUT_TRANSFORM_270,
       3,
       2,
       {0, 0, 2, 3},
       {{{0, 0}, bgrx(2, 0)}, {{1, 2}, bgrx(0, 1)}}},
      {"flipped",
       WL_SHM_FORMAT_XRGB8888,
       false,
       WL_OUTPUT_TRANSFORM_FLIPPED,
       3,
       2,
       {0, 0, 3, 2},
       {{{0, 0}, bgrx(2, 0)}, {{2, 1}, bgrx(0, 1)}}},
      // Scale 2: each logical pixel the frame's top-left one of its 2 × 2.
      {"scale 2",
       WL_SHM_FORMAT_XRGB8888,
       false,
       WL_OUTPUT_TRANSFORM_NORMAL,
       4,
       4,
       {0, 0, 2, 2},
       {{{0, 0}, bgrx(0, 0)}, {{1, 0}, bgrx(2, 0)}, {{1, 1}, bgrx(2, 2)}}},
      {"scale 2, bottom-up",
       WL_SHM_FORMAT_XRGB8888,
       true,
       WL_OUTPUT_TRANSFORM_NORMAL,
       4,
       4,
       {0, 0, 2, 2},
       {{{0, 0}, bgrx(0, 3)}, {{1, 1}, bgrx(2, 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame frame(c.frameWidth, c.frameHeight);
    const int width = c.place.width;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * c.place.height * 4,
                                0);
    ASSERT_TRUE(placeFrame(frame.image(c.format), c.yInvert, c.transform,
                           c.place, c.place, pixels.data(),
                           static_cast<size_t>(width) * 4));
    for (const auto& [point, pixel] : c.expected) {
      EXPECT_EQ(at(pixels, width, point[0], point[1]), pixel)
          << "at " << point[0] << "," << point[1];
    }
  }
}

TEST(WaylandPlaceFrame, WritesOnlyWhereTheOutputMeetsTheArea) {
  // The output at 10,10 (2 × 2); the area 9,9 to 13,12 (4 × 3), its rows 24
  // bytes apart (wider than its pixels).
  const Frame frame(2, 2);
  const Rect area{9, 9, 4, 3};
  const size_t stride = 24;
  std::vector<uint8_t> pixels(stride * 3, 0xee);
  ASSERT_TRUE(placeFrame(frame.image(WL_SHM_FORMAT_XRGB8888), false,
                         WL_OUTPUT_TRANSFORM_NORMAL, Rect{10, 10, 2, 2}, area,
                         pixels.data(), stride));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) {
      const uint8_t* p = &pixels[y * stride + x * 4];
      const bool inside = x >= 1 && x <= 2 && y >= 1;
      if (inside) {
        EXPECT_EQ((Pixel{p[0], p[1], p[2]}), bgrx(x - 1, y - 1))
            << "at " << x << "," << y;
      } else {
        EXPECT_EQ((Pixel{p[0], p[1], p[2]}), (Pixel{0xee, 0xee, 0xee}))
            << "written at " << x << "," << y;
      }
    }
  }
}

TEST(WaylandPlaceFrame, AFormatItCannotReadIsRefused) {
  const Frame frame(2, 2);
  std::vector<uint8_t> pixels(16, 0);
  EXPECT_FALSE(placeFrame(frame.image(WL_SHM_FORMAT_RGB565), false,
                          WL_OUTPUT_TRANSFORM_NORMAL, Rect{0, 0, 2, 2},
                          Rect{0, 0, 2, 2}, pixels.data(), 8));
}

}  // namespace

// What a hostile compositor may send: a transform wl_output does not have,
// rows shorter than the frame's width (2^30 pixels of 4 bytes is 2^32
// bytes, 0 in 32 bits), an empty frame. Nothing is read or written.
TEST(WaylandPlaceFrame, ValuesNoFrameHasAreRefused) {
  struct Hostile {
    const char* name;
    uint32_t width, height, stride;
    int32_t transform;
  };
  const Hostile cases[] = {
      {"transform -1", 3, 2, 12, -1},
      {"transform -3", 3, 2, 12, -3},
      {"transform 8", 3, 2, 12, 8},
      {"transform INT32_MIN", 3, 2, 12, INT32_MIN},
      {"2^30 pixels in rows of 4 bytes", 1u << 30, 2, 4,
       WL_OUTPUT_TRANSFORM_NORMAL},
      {"2^30 + 1 pixels in rows of 4 bytes", (1u << 30) + 1, 2, 4,
       WL_OUTPUT_TRANSFORM_NORMAL},
      {"rows a byte short", 3, 2, 11, WL_OUTPUT_TRANSFORM_NORMAL},
      {"no width", 0, 2, 12, WL_OUTPUT_TRANSFORM_NORMAL},
      {"no height", 3, 0, 12, WL_OUTPUT_TRANSFORM_NORMAL},
  };
  // The frame's memory as the compositor's values claim no more of it than
  // 12 × 2 bytes.
  const std::vector<uint8_t> bytes(24, 0x55);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image{bytes.data(), WL_SHM_FORMAT_XRGB8888, c.width, c.height,
                      c.stride};
    std::vector<uint8_t> pixels(2 * 3 * 4, 0xee);
    EXPECT_FALSE(placeFrame(image, false, c.transform, Rect{0, 0, 3, 2},
                            Rect{0, 0, 3, 2}, pixels.data(), 12));
    EXPECT_EQ(pixels, std::vector<uint8_t>(2 * 3 * 4, 0xee));
  }
}

// A frame's damage in logical coordinates: for each transform, row order
// and scale, exactly the logical pixels placeFrame fills from the damaged
// buffer pixels (found by placing a frame marked there), nothing around.
TEST(WaylandPlacedArea, CoversExactlyWhatPlaceFrameFillsFromTheDamage) {
  struct Size {
    uint32_t frameWidth, frameHeight;
    int32_t placeWidth, placeHeight;  // as the output shows it unturned
  };
  const Size sizes[] = {{6, 4, 6, 4}, {12, 8, 6, 4}, {5, 3, 7, 4}};
  for (const Size& size : sizes) {
    for (int32_t transform = 0; transform < 8; ++transform) {
      for (const bool yInvert : {false, true}) {
        const bool sideways = transform % 2 == 1;
        const Rect place{10, 20, sideways ? size.placeHeight : size.placeWidth,
                         sideways ? size.placeWidth : size.placeHeight};
        const auto w = static_cast<int32_t>(size.frameWidth);
        const auto h = static_cast<int32_t>(size.frameHeight);
        const Rect damages[] = {{1, 1, 2, 1},         {0, 0, w, h},
                                {w - 1, h - 1, 1, 1}, {2, 0, 1, h},
                                {-2, -2, 3, 3},       {w, 0, 3, 3}};
        for (const Rect& damaged : damages) {
          SCOPED_TRACE(testing::Message()
                       << "frame " << w << "x" << h << " transform "
                       << transform << (yInvert ? " rows bottom-up" : "")
                       << ", damage " << damaged.left << "," << damaged.top
                       << " " << damaged.width << "x" << damaged.height);
          // The damaged pixels marked, as the rows lie in memory.
          std::vector<uint8_t> bytes(size_t(w) * h * 4, 0);
          for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
              const bool in = x >= damaged.left && y >= damaged.top &&
                              x < damaged.right() && y < damaged.bottom();
              bytes[(size_t(y) * w + x) * 4] = in ? 0xff : 0;
            }
          }
          const Image image{bytes.data(), WL_SHM_FORMAT_XRGB8888,
                            size.frameWidth, size.frameHeight,
                            size.frameWidth * 4};
          std::vector<uint8_t> placed(size_t(place.width) * place.height * 4);
          ASSERT_TRUE(placeFrame(image, yInvert, transform, place, place,
                                 placed.data(), size_t(place.width) * 4));
          int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN,
                  bottom = INT32_MIN;
          for (int32_t y = 0; y < place.height; ++y) {
            for (int32_t x = 0; x < place.width; ++x) {
              if (placed[(size_t(y) * place.width + x) * 4] != 0xff) continue;
              left = std::min(left, place.left + x);
              top = std::min(top, place.top + y);
              right = std::max(right, place.left + x + 1);
              bottom = std::max(bottom, place.top + y + 1);
            }
          }
          const Rect got = placedArea(size.frameWidth, size.frameHeight,
                                      yInvert, transform, place, damaged);
          if (left == INT32_MAX) {
            EXPECT_TRUE(got.empty());
            continue;
          }
          EXPECT_EQ(got.left, left);
          EXPECT_EQ(got.top, top);
          EXPECT_EQ(got.right(), right);
          EXPECT_EQ(got.bottom(), bottom);
        }
      }
    }
  }
}
