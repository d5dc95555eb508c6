// Times the window walk behind GetDesktopWindowBounds over scenes of 100,
// 1,000 and 10,000 windows and prints microseconds per listed window and
// the ratio of the 10,000-window walk to the 1,000-window one (near 10 when
// the walk is linear).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "top_level_windows.h"
#include "win32_testing.h"

namespace {

// Every other window is listed; the rest are hidden, off-screen or empty,
// so the inclusion test is exercised as well as the listing.
desktop::Scene sceneOf(int windows) {
  desktop::Scene s;
  s.screen = {0, 0, 1920, 1080};
  s.desktopRight = 1920;
  s.desktopBottom = 1080;
  for (int i = 0; i < windows; ++i) {
    desktop::Window w;
    w.handle = 0x10010 + 2 * static_cast<uint32_t>(i);
    w.className = "BenchWindowClass" + std::to_string(i);
    w.bounds = {i % 1800, i % 1000, 100, 80};
    switch (i % 6) {
      case 1:
        w.visible = false;
        break;
      case 3:
        w.bounds.left = -500;
        break;
      case 5:
        w.bounds.width = 0;
        break;
    }
    s.windows.push_back(std::move(w));
  }
  return s;
}

struct Figure {
  double totalUs;
  size_t listed;
};

Figure measure(int windows) {
  win32_testing::ScopedScene scene(sceneOf(windows));
  listDesktopWindows();  // warm up
  // About 200,000 windows walked per figure.
  const int rounds = 200000 / windows;
  size_t listed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) listed = listDesktopWindows().size();
  const auto end = std::chrono::steady_clock::now();
  const double us =
      std::chrono::duration<double, std::micro>(end - start).count() / rounds;
  return {us, listed};
}

}  // namespace

int main() {
  std::printf("%-9s %8s %14s %18s\n", "windows", "listed", "us per walk",
              "us per listed");
  double walk1000 = 0, walk10000 = 0;
  for (int n : {100, 1000, 10000}) {
    const Figure f = measure(n);
    std::printf("%-9d %8zu %14.2f %18.4f\n", n, f.listed, f.totalUs,
                f.totalUs / static_cast<double>(f.listed));
    if (n == 1000) walk1000 = f.totalUs;
    if (n == 10000) walk10000 = f.totalUs;
  }
  std::printf("ratio 10,000 / 1,000 windows (walk time): %.2f\n",
              walk10000 / walk1000);
  return 0;
}
