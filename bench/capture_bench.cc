// captureVirtualScreen at 3840x2160 on a scene, whole and in its parts: the
// stand-in's composition (BitBlt) and bits transfer (GetDIBits), the
// allocation and first touch of a new block, and the conversion pass.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "win32_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

desktop::Scene benchScene(int width, int height) {
  desktop::Scene s;
  s.screen = {0, 0, width, height};
  s.background = {16, 32, 48};
  s.desktopRight = width;
  s.desktopBottom = height;
  for (int i = 0; i < 12; ++i) {
    desktop::Window w;
    w.handle = 0x10010 + 2 * i;
    w.bounds = {i * 250, i * 120, 1200, 800};
    w.color = {static_cast<uint8_t>(20 * i), 100,
               static_cast<uint8_t>(200 - 10 * i)};
    s.windows.push_back(w);
  }
  return s;
}

}  // namespace

int main() {
  const int width = 3840, height = 2160, runs = 15;
  const size_t size = static_cast<size_t>(width) * height * 4;
  win32_testing::ScopedScene scene(benchScene(width, height));

  // The steps of one capture, as captureVirtualScreen takes them, timed one
  // by one on fresh objects each run; the best run of each step is kept.
  enum { kSetup, kBitBlt, kAlloc, kGetDIBits, kConvert, kRelease, kSteps };
  const char* names[kSteps] = {"device contexts + bitmap (stand-in)",
                               "composition: BitBlt (stand-in)",
                               "malloc of the block",
                               "bits transfer: GetDIBits, first touch",
                               "flip-and-convert pass",
                               "release + free"};
  double best[kSteps];
  std::fill(std::begin(best), std::end(best), 1e300);
  for (int run = 0; run < runs; ++run) {
    double ms[kSteps];
    auto t = Clock::now();
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    SelectObject(memory, bitmap);
    ms[kSetup] = msSince(t);
    t = Clock::now();
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ms[kBitBlt] = msSince(t);
    t = Clock::now();
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    asm volatile("" : : "r"(block) : "memory");
    ms[kAlloc] = msSince(t);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB,
                      static_cast<DWORD>(size), 0,     0,      0, 0};
    t = Clock::now();
    GetDIBits(memory, bitmap, 0, height, block, &info, DIB_RGB_COLORS);
    ms[kGetDIBits] = msSince(t);
    t = Clock::now();
    flipBgrxToRgba(block, width, height, static_cast<size_t>(width) * 4);
    ms[kConvert] = msSince(t);
    t = Clock::now();
    ReleaseDC(nullptr, screen);
    DeleteDC(memory);
    DeleteObject(bitmap);
    std::free(block);
    ms[kRelease] = msSince(t);
    for (int i = 0; i < kSteps; ++i) best[i] = std::min(best[i], ms[i]);
  }

  // The same bits transfer into a block that is already mapped.
  auto* warm = static_cast<uint8_t*>(std::malloc(size));
  std::memset(warm, 0, size);
  double warmTransfer = 1e300;
  {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB,
                      static_cast<DWORD>(size), 0,     0,      0, 0};
    for (int run = 0; run < runs; ++run) {
      auto t = Clock::now();
      GetDIBits(memory, bitmap, 0, height, warm, &info, DIB_RGB_COLORS);
      warmTransfer = std::min(warmTransfer, msSince(t));
    }
    ReleaseDC(nullptr, screen);
    DeleteDC(memory);
    DeleteObject(bitmap);
  }
  std::free(warm);

  double whole = 1e300;
  for (int run = 0; run < runs; ++run) {
    uint8_t* block = nullptr;
    auto t = Clock::now();
    captureVirtualScreen(&block);
    whole = std::min(whole, msSince(t));
    std::free(block);
  }

  const double convert = best[kConvert];
  std::printf("captureVirtualScreen %dx%d, best of %d runs per step\n", width,
              height, runs);
  std::printf("  %-40s %8.2f ms  %6.2fx the pass\n", "whole capture", whole,
              whole / convert);
  for (int i = 0; i < kSteps; ++i) {
    std::printf("  %-40s %8.2f ms  %6.2fx the pass\n", names[i], best[i],
                best[i] / convert);
  }
  std::printf("  %-40s %8.2f ms  %6.2fx the pass\n",
              "bits transfer into a mapped block", warmTransfer,
              warmTransfer / convert);
  return 0;
}
