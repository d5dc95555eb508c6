// Times the window walk behind GetDesktopWindowBounds over scenes of 100,
// 1,000 and 10,000 windows, every other one listed. Each walk's result is
// first checked against the list the scene should give. Prints the median
// of the rounds and their range (the shared timer, bench/timer.h) per walk
// and per listed window, and the ratio of the 10,000-window walk to the
// 1,000-window one (near 10 when the walk is linear).
//
// `window_walk_bench --json N ROUNDS` measures the N-window scene alone and
// prints {"listed": ..., "samples": [us per walk, one per round]}, for
// bench/get_desktop_window_bounds.js to set beside the module's export.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timer.h"
#include "top_level_windows.h"
#include "win32_testing.h"

namespace {

// Every other window is listed; the rest are hidden, off-screen or empty,
// so the inclusion test is exercised as well as the listing. The same
// scene as bench/get_desktop_window_bounds.js writes.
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

// Whether `listed` is what sceneOf(windows) should list, in order.
bool isReference(const std::vector<WindowBounds>& listed, int windows) {
  size_t k = 0;
  for (int i = 0; i < windows; ++i) {
    if (i % 2 != 0) continue;
    const std::string name = "BenchWindowClass" + std::to_string(i);
    if (k >= listed.size()) return false;
    const WindowBounds& w = listed[k++];
    if (w.top != i % 1000 || w.left != i % 1800 || w.width != 100 ||
        w.height != 80 || w.name != std::u16string(name.begin(), name.end()))
      return false;
  }
  return k == listed.size();
}

struct Samples {
  size_t listed = 0;
  std::vector<double> usPerWalk;  // one per round
};

// `rounds` rounds of about 200,000 windows walked each, timed by the shared
// timer; empty when a walk's result is not the reference.
Samples measure(int windows, int rounds) {
  win32_testing::ScopedScene scene(sceneOf(windows));
  Samples out;
  // Warms up and checks.
  const std::vector<WindowBounds> first = listDesktopWindows();
  if (!isReference(first, windows)) return out;
  out.listed = first.size();
  const int walks = std::max(1, 200000 / windows);
  bool sameCount = true;
  const std::vector<double> ms = bench::interleavedTimes(
      rounds, {[&] {
        size_t listed = 0;
        for (int r = 0; r < walks; ++r) listed += listDesktopWindows().size();
        sameCount = sameCount && listed == out.listed * walks;
      }})[0];
  if (!sameCount) return Samples{};
  for (double t : ms) out.usPerWalk.push_back(t * 1000 / walks);
  return out;
}

int printJson(int windows, int rounds) {
  const Samples s = measure(windows, rounds);
  if (s.usPerWalk.empty()) {
    std::fprintf(stderr, "the walk's result is not the reference\n");
    return 1;
  }
  std::printf("{\"listed\": %zu, \"samples\": [", s.listed);
  for (size_t i = 0; i < s.usPerWalk.size(); ++i)
    std::printf("%s%.3f", i ? ", " : "", s.usPerWalk[i]);
  std::printf("]}\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::fixMmapThreshold();
  if (argc == 4 && std::string(argv[1]) == "--json")
    return printJson(std::atoi(argv[2]), std::atoi(argv[3]));

  constexpr int kRounds = 15;
  std::printf("%d rounds each, median [min-max]\n", kRounds);
  std::printf("%-9s %7s %32s %26s\n", "windows", "listed", "us per walk",
              "us per listed window");
  double walk1000 = 0, walk10000 = 0;
  for (int n : {100, 1000, 10000}) {
    const Samples s = measure(n, kRounds);
    if (s.usPerWalk.empty()) {
      std::fprintf(stderr, "%d windows: the result is not the reference\n", n);
      return 1;
    }
    const bench::Spread walk = bench::spreadOf(s.usPerWalk);
    const double listed = static_cast<double>(s.listed);
    std::printf("%-9d %7zu %32s %10.4f [%.4f-%.4f]\n", n, s.listed,
                bench::format(walk, "us").c_str(), walk.median / listed,
                walk.min / listed, walk.max / listed);
    if (n == 1000) walk1000 = walk.median;
    if (n == 10000) walk10000 = walk.median;
  }
  std::printf("ratio 10,000 / 1,000 windows (median walk): %.2f\n",
              walk10000 / walk1000);
  return 0;
}
