// captureVirtualScreen against what the platform's own device context shows.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture.h"
#include "check.h"
#include "gdi_ledger.h"
#include "suites.h"
#include "test_windows.h"

namespace {

// The screen as the platform gives it in one call: a top-down 32-bit DIB,
// each pixel B,G,R,x, turned into R,G,B,255 here.
std::vector<uint8_t> referenceFrame(int left, int top, int width, int height) {
  // Starting with a size_t makes the whole product a size_t, so a large screen does not overflow
  // int.
  std::vector<uint8_t> frame(size_t{4} * width * height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // The source origin is that of the virtual screen, which is negative when a monitor lies left of
  // or above the primary one.
  BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for the top row first; a positive one would give the rows bottom-up.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(screen, bitmap, 0, height, frame.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // For example B,G,R,x = 30,30,200,0 becomes 200,30,30,255. The fourth byte carries no alpha in
  // this format, so it is set outright.
  for (size_t i = 0; i < frame.size(); i += 4) {
    std::swap(frame[i], frame[i + 2]);
    frame[i + 3] = 255;
  }
  return frame;
}

// A position counted from the block's top-left pixel, and the colour expected there.
struct Point {
  int x, y;
  COLORREF color;
};

}  // namespace

void checkCapture() {
  check::section("captureVirtualScreen");
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  std::printf("virtual screen %d,%d %dx%d\n", left, top, width, height);
  if (!CHECK(width > 0 && height > 0)) return;

  // A window near each corner tells the row and column order apart.
  const WindowSpec specs[] = {
      {L"OmbrixCaptureTopLeft", RGB(200, 30, 30), 10, 10, 120, 80},
      {L"OmbrixCaptureTopRight", RGB(30, 200, 40), width - 130, 10, 120, 80},
      {L"OmbrixCaptureBottomLeft", RGB(20, 40, 210), 10, height - 90, 120, 80},
      {L"OmbrixCaptureBottomRight", RGB(250, 250, 10), width - 130, height - 90,
       120, 80},
  };
  HWND windows[4];
  for (int i = 0; i < 4; ++i) windows[i] = makeWindow(specs[i]);
  // The capture must not start until each window's centre shows its colour, or it could catch the
  // screen before they are painted.
  for (const WindowSpec& s : specs) {
    CHECK(waitForPixel(s.x + s.width / 2, s.y + s.height / 2, s.color),
          "window not shown");
  }

  // Handles made earlier are dropped from the list, and the counts are taken as a baseline, so
  // that what follows reflects the capture alone.
  gdi_ledger::takeCreated();
  const gdi_ledger::Counts before = gdi_ledger::live();
  uint8_t* block = nullptr;
  const int32_t size = captureVirtualScreen(&block);
  const gdi_ledger::Counts after = gdi_ledger::live();
  // Asked now, before anything else may be given the same handles.
  const std::vector<HGDIOBJ> created = gdi_ledger::takeCreated();
  CHECK_EQ(created.size(), size_t{2}, "a memory DC and a bitmap");
  for (HGDIOBJ object : created) {
    // GetObjectType gives 0 for a handle that no longer names an object.
    CHECK_EQ(GetObjectType(object), DWORD{0}, "the platform has freed it");
  }

  // The checks inside index the block by the expected size, so they run only if that size and the
  // pointer hold.
  if (CHECK_EQ(size, 4 * width * height) && CHECK(block != nullptr)) {
    int opaque = 0;
    // Alpha is the fourth byte of each pixel, so the walk starts at 3 and steps by 4; each match
    // adds one.
    for (int32_t i = 3; i < size; i += 4) opaque += block[i] == 255;
    CHECK_EQ(opaque, size / 4, "alpha of every pixel is 255");

    // Corners and centres of each window, and the pixels just outside.
    std::vector<Point> points;
    // The first window, at 10,10 and 120 x 80, gives 10,10, then its last inner pixel 129,89, then
    // its centre 70,50.
    for (const WindowSpec& s : specs) {
      points.push_back({s.x, s.y, s.color});
      points.push_back({s.x + s.width - 1, s.y + s.height - 1, s.color});
      points.push_back({s.x + s.width / 2, s.y + s.height / 2, s.color});
    }
    for (const Point& p : points) {
      // Rows follow each other without padding: with a width of 1024, pixel 10,10 starts at 4 *
      // 1024 * 10 + 40 = 41000.
      const uint8_t* px = block + (size_t{4} * width * p.y) + 4 * p.x;
      const std::string at =
          "at " + std::to_string(p.x) + "," + std::to_string(p.y);
      CHECK_EQ(px[0], GetRValue(p.color), at);
      CHECK_EQ(px[1], GetGValue(p.color), at);
      CHECK_EQ(px[2], GetBValue(p.color), at);
    }
    // Taken while the windows are still up, since both frames must show the same screen to match.
    const std::vector<uint8_t> reference =
        referenceFrame(left, top, width, height);
    CHECK(std::memcmp(reference.data(), block, reference.size()) == 0,
          "the block equals the platform's top-down frame, byte for byte");
  }

  CHECK_EQ(after.screenDcs, before.screenDcs, "screen DCs given back");
  CHECK_EQ(after.memoryDcs, before.memoryDcs, "memory DCs given back");
  CHECK_EQ(after.bitmaps, before.bitmaps, "bitmaps given back");

  uint8_t* second = nullptr;
  CHECK_EQ(captureVirtualScreen(&second), size);
  // The first block is still allocated here, so an equal address could only mean that it was
  // handed out again. Both are freed only afterwards.
  CHECK(second != nullptr && second != block, "a new block each time");
  std::free(second);
  std::free(block);
  for (HWND w : windows) DestroyWindow(w);
  pumpMessages(50);
}
