// The scene's composition at 3840x2160 beside the window-by-window
// reference it replaced, on three desktops of 5,000 windows: all full-screen
// and translucent (layered with an opacity), full-screen with every tenth
// opaque, and scattered windows of every size, a third translucent. Prints
// each one's median time with its range and the ratio of the medians; the
// two outputs are compared byte for byte first.
//
// Usage: compose_bench [rounds [reference rounds]] (default 5 and 1: the
// reference takes tens of seconds a frame on the first desktop).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "compose_reference.h"
#include "desktop/desktop.h"
#include "timer.h"

namespace {

constexpr int kWidth = 3840, kHeight = 2160, kWindows = 5000;

desktop::Scene screenOnly() {
  desktop::Scene s;
  s.screen = {0, 0, kWidth, kHeight};
  s.background = {16, 32, 48};
  return s;
}

desktop::Color colorOf(int i) {
  return {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11),
          static_cast<uint8_t>(255 - i * 5)};
}

// Every window over the whole screen, `opaqueEvery`-th one opaque (0: none).
desktop::Scene fullScreenLayers(int opaqueEvery) {
  desktop::Scene s = screenOnly();
  for (int i = 0; i < kWindows; ++i) {
    desktop::Window w;
    w.bounds = s.screen;
    w.color = colorOf(i);
    if (opaqueEvery == 0 || i % opaqueEvery != opaqueEvery - 1)
      w.opacity = static_cast<uint8_t>(16 + i % 200);
    s.windows.push_back(w);
  }
  return s;
}

desktop::Scene scattered() {
  desktop::Scene s = screenOnly();
  std::mt19937 random(5);
  for (int i = 0; i < kWindows; ++i) {
    desktop::Window w;
    const int width = 40 + static_cast<int>(random() % 1800);
    const int height = 30 + static_cast<int>(random() % 1000);
    w.bounds = {static_cast<int32_t>(random() % kWidth) - 200,
                static_cast<int32_t>(random() % kHeight) - 100, width, height};
    w.color = colorOf(i);
    if (i % 3 == 0) w.opacity = static_cast<uint8_t>(40 + i % 180);
    s.windows.push_back(w);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  bench::fixMmapThreshold();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int referenceRounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const size_t stride = size_t{kWidth} * 4;
  std::vector<uint8_t> frame(stride * kHeight), want(stride * kHeight);
  const struct {
    const char* name;
    desktop::Scene scene;
  } desktops[] = {
      {"5,000 full-screen translucent windows", fullScreenLayers(0)},
      {"5,000 full-screen windows, every 10th opaque", fullScreenLayers(10)},
      {"5,000 scattered windows, a third translucent", scattered()},
  };
  std::printf("composeFrame at %dx%d: %d rounds (reference: %d)\n", kWidth,
              kHeight, rounds, referenceRounds);
  int status = 0;
  for (const auto& d : desktops) {
    const desktop::Rect& area = d.scene.screen;
    const bench::Spread now = bench::interleaved(
        rounds, {[&] {
          desktop::composeFrame(d.scene, area, frame.data(), stride);
        }})[0];
    const bench::Spread before = bench::interleaved(
        referenceRounds, {[&] {
          reference::composeFrame(d.scene, area, want.data(), stride);
        }})[0];
    const bool same = frame == want;
    if (!same) status = 1;
    std::printf(
        "%s\n  now       %s\n  reference %s\n  ratio     %.1fx faster%s\n",
        d.name, bench::format(now).c_str(), bench::format(before).c_str(),
        before.median / now.median,
        same ? "" : "  OUTPUT DIFFERS FROM THE REFERENCE");
  }
  return status;
}
