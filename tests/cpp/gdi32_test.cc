// The stand-in's GetDIBits: which rows of the bitmap land where, for both
// row orders and for a band of scan lines, at the depths it copies whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "win32_testing.h"

namespace {

// A 5 × 4 screen whose rows are told apart by their colour.
desktop::Scene rowsScene() {
  desktop::Scene s;
  s.screen = {0, 0, 5, 4};
  s.desktopRight = 5;
  s.desktopBottom = 4;
  for (int y = 0; y < 4; ++y) {
    desktop::Window w;
    w.handle = 0x30000 + 2 * static_cast<uint32_t>(y);
    w.bounds = {0, y, 5, 1};
    w.color = {static_cast<uint8_t>(10 * y + 1), 7, 9};
    s.windows.push_back(w);
  }
  return s;
}

TEST(GetDIBits, RowsLandInTheOrderAndBandAsked) {
  win32_testing::ScopedScene scene(rowsScene());
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 5, 4);
  SelectObject(memory, bitmap);
  ASSERT_TRUE(BitBlt(memory, 0, 0, 5, 4, screen, 0, 0, SRCCOPY));
  const struct {
    int bits;
    bool bottomUp;
    UINT start, lines;
    std::vector<int> rows;  // the screen row of each DIB row, in memory
  } cases[] = {
      {32, true, 0, 4, {3, 2, 1, 0}}, {32, false, 0, 4, {0, 1, 2, 3}},
      {32, true, 1, 2, {2, 1}},       {32, false, 1, 2, {1, 2}},
      {24, true, 0, 4, {3, 2, 1, 0}}, {24, false, 2, 5, {2, 3}},
  };
  for (const auto& tc : cases) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 5;
    info.bmiHeader.biHeight = tc.bottomUp ? 4 : -4;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(tc.bits);
    info.bmiHeader.biCompression = BI_RGB;
    const size_t stride = (5 * tc.bits / 8 + 3) / 4 * 4;
    std::vector<uint8_t> out(stride * 4, 0xee);
    const int got = GetDIBits(memory, bitmap, tc.start, tc.lines, out.data(),
                              &info, DIB_RGB_COLORS);
    ASSERT_EQ(got, static_cast<int>(tc.rows.size())) << tc.bits;
    for (size_t n = 0; n < tc.rows.size(); ++n) {
      for (int x = 0; x < 5; ++x) {
        const uint8_t* p = &out[n * stride + x * tc.bits / 8];
        ASSERT_EQ(p[2], 10 * tc.rows[n] + 1)
            << tc.bits << (tc.bottomUp ? " up" : " down") << " row " << n;
        ASSERT_EQ(p[1], 7);
        ASSERT_EQ(p[0], 9);
      }
    }
    // Nothing written past the lines asked for.
    for (size_t i = tc.rows.size() * stride; i < out.size(); ++i) {
      ASSERT_EQ(out[i], 0xee) << tc.bits;
    }
  }
  DeleteDC(memory);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
}

}  // namespace
