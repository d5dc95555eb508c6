// captureVirtualScreen at 3840x2160 on a scene, whole and step by step,
// with the stand-in platform's own costs (its device contexts and bitmap,
// the first touch of the bitmap's fresh pages, the composition, the bits
// transfer) reported apart from the product's (its block's allocation and
// first touch, the flip-and-convert pass, the free). Each step's median
// time with its range and its minor page faults; the whole capture runs in
// the same rounds. malloc's mmap threshold is fixed, so glibc's sliding
// threshold cannot move page faults from one step to another between
// rounds (as in every benchmark). The capture's output is checked against the
// scene's composed frame first.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture.h"
#include "desktop/desktop.h"
#include "timer.h"
#include "win32_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3840, kHeight = 2160, kRounds = 15;
constexpr size_t kSize = size_t{kWidth} * kHeight * 4;

desktop::Scene benchScene() {
  desktop::Scene s;
  s.screen = {0, 0, kWidth, kHeight};
  s.background = {16, 32, 48};
  s.desktopRight = kWidth;
  s.desktopBottom = kHeight;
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

// What a capture must hold: the composed frame, as red, green, blue, 255.
bool captureMatchesScene(const desktop::Scene& scene) {
  std::vector<uint8_t> frame(kSize);
  desktop::composeFrame(scene, scene.screen, frame.data(), size_t{kWidth} * 4);
  for (size_t i = 0; i < kSize; i += 4) {
    const uint8_t b = frame[i], r = frame[i + 2];
    frame[i] = r, frame[i + 2] = b, frame[i + 3] = 255;
  }
  uint8_t* block = nullptr;
  const bool same =
      captureVirtualScreen(&block) == static_cast<int32_t>(kSize) &&
      std::memcmp(block, frame.data(), kSize) == 0;
  std::free(block);
  return same;
}

// One step's times and page faults over the rounds.
struct Step {
  const char* name;
  bool standIn;
  std::vector<double> ms;
  std::vector<double> faults;
};

// Times `work` as one round of `step`.
template <typename F>
void timeStep(Step& step, F&& work) {
  const long faults = bench::minorFaults();
  const auto start = Clock::now();
  work();
  step.ms.push_back(
      std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  step.faults.push_back(static_cast<double>(bench::minorFaults() - faults));
}

}  // namespace

int main() {
  bench::fixMmapThreshold();
  const desktop::Scene sceneData = benchScene();
  win32_testing::ScopedScene scene(sceneData);
  const bool exact = captureMatchesScene(sceneData);

  enum {
    kSetup,
    kBitmapTouch,
    kCompose,
    kTransfer,
    kRelease,
    kMalloc,
    kBlockTouch,
    kPass,
    kFree,
    kWhole,
    kSteps
  };
  Step steps[kSteps] = {
      {"device contexts + bitmap", true, {}, {}},
      {"first touch of the bitmap", true, {}, {}},
      {"composition (BitBlt, touched bitmap)", true, {}, {}},
      {"bits transfer (GetDIBits, touched block)", true, {}, {}},
      {"release (ReleaseDC, DeleteDC, DeleteObject)", true, {}, {}},
      {"malloc of the block", false, {}, {}},
      {"first touch of the block (in GetDIBits)", false, {}, {}},
      {"flip-and-convert pass", false, {}, {}},
      {"free of the block", false, {}, {}},
      {"whole captureVirtualScreen", false, {}, {}},
  };

  // A block that stays mapped: GetDIBits into it is the transfer alone.
  std::vector<uint8_t> mapped(kSize, 1);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER),  kWidth, kHeight, 1, 32, BI_RGB,
                    static_cast<DWORD>(kSize), 0,      0,       0, 0};
  for (int round = 0; round < kRounds; ++round) {
    HDC screen, memory;
    HBITMAP bitmap;
    timeStep(steps[kSetup], [&] {
      screen = GetDC(nullptr);
      memory = CreateCompatibleDC(screen);
      bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
      SelectObject(memory, bitmap);
    });
    // The first BitBlt touches the bitmap's fresh pages and composes; a
    // second composes alone. The touch is their difference.
    Step firstBlt{"", true, {}, {}};
    timeStep(firstBlt, [&] {
      BitBlt(memory, 0, 0, kWidth, kHeight, screen, 0, 0, SRCCOPY);
    });
    timeStep(steps[kCompose], [&] {
      BitBlt(memory, 0, 0, kWidth, kHeight, screen, 0, 0, SRCCOPY);
    });
    steps[kBitmapTouch].ms.push_back(firstBlt.ms[0] -
                                     steps[kCompose].ms.back());
    steps[kBitmapTouch].faults.push_back(firstBlt.faults[0] -
                                         steps[kCompose].faults.back());
    timeStep(steps[kTransfer], [&] {
      GetDIBits(memory, bitmap, 0, kHeight, mapped.data(), &info,
                DIB_RGB_COLORS);
    });
    uint8_t* block = nullptr;
    timeStep(steps[kMalloc], [&] {
      block = static_cast<uint8_t*>(std::malloc(kSize));
      asm volatile("" : : "r"(block) : "memory");
    });
    Step freshTransfer{"", false, {}, {}};
    timeStep(freshTransfer, [&] {
      GetDIBits(memory, bitmap, 0, kHeight, block, &info, DIB_RGB_COLORS);
    });
    steps[kBlockTouch].ms.push_back(freshTransfer.ms[0] -
                                    steps[kTransfer].ms.back());
    steps[kBlockTouch].faults.push_back(freshTransfer.faults[0] -
                                        steps[kTransfer].faults.back());
    timeStep(steps[kPass], [&] {
      flipBgrxToRgba(block, kWidth, kHeight, size_t{kWidth} * 4);
    });
    timeStep(steps[kRelease], [&] {
      ReleaseDC(nullptr, screen);
      DeleteDC(memory);
      DeleteObject(bitmap);
    });
    timeStep(steps[kFree], [&] { std::free(block); });

    timeStep(steps[kWhole], [&] {
      uint8_t* whole = nullptr;
      captureVirtualScreen(&whole);
      std::free(whole);
    });
  }

  std::printf(
      "captureVirtualScreen %dx%d, %d rounds; malloc mmap threshold fixed at "
      "%d bytes; output %s\n",
      kWidth, kHeight, kRounds, bench::kMmapThreshold,
      exact ? "matches the scene's composed frame"
            : "DIFFERS from the scene's composed frame");
  const double pass = bench::spreadOf(steps[kPass].ms).median;
  double standIn = 0, product = 0;
  for (int owner = 1; owner >= 0; --owner) {
    std::printf(owner ? "stand-in platform:\n" : "product:\n");
    for (int i = 0; i < kSteps; ++i) {
      if (i == kWhole || steps[i].standIn != (owner == 1)) continue;
      const bench::Spread t = bench::spreadOf(steps[i].ms);
      const bench::Spread f = bench::spreadOf(steps[i].faults);
      (owner ? standIn : product) += t.median;
      std::printf("  %-44s %s %7.2fx the pass %8.0f page faults\n",
                  steps[i].name, bench::format(t).c_str(), t.median / pass,
                  f.median);
    }
  }
  const bench::Spread whole = bench::spreadOf(steps[kWhole].ms);
  std::printf("whole capture: %s = %.2fx the pass, %.0f page faults\n",
              bench::format(whole).c_str(), whole.median / pass,
              bench::spreadOf(steps[kWhole].faults).median);
  std::printf(
      "sums of the step medians: stand-in %.2f ms, product %.2f ms (product "
      "/ whole %.2f)\n",
      standIn, product, product / whole.median);
  return exact ? 0 : 1;
}
