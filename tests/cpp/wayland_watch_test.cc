// Watching a Wayland session's outputs through screencopy frames with
// damage, against the tests' own compositor: one whose screencopy cannot
// say what changed, the pixels a watch keeps of each output, an output
// unplugged mid-watch (its place damaged), a compositor that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/source.h"
#include "desktop/wayland_source.h"
#include "test_compositor.h"

namespace {

using desktop::DamageListener;
using desktop::Rect;
using desktop::Source;
using testing_support::TestCompositor;

std::unique_ptr<Source> connect(const TestCompositor& compositor) {
  std::string error;
  std::unique_ptr<Source> source =
      desktop::openWaylandSource(compositor.socket().c_str(), &error);
  EXPECT_TRUE(source) << error;
  return source;
}

// Takes the listener's damage until a take fails, for a bounded time;
// returns whether one did.
bool takeUntilEnded(DamageListener& listener) {
  std::vector<Rect> damage;
  for (int i = 0; i < 400; ++i) {
    if (!listener.take(&damage)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(WaylandWatch, ScreencopyWithoutFrameDamageIsNotWatched) {
  TestCompositor compositor(1);
  compositor.addOutput(0, 0, 64, 48);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  desktop::setLastSourceFailure({});
  EXPECT_EQ(source->listenForDamage(), nullptr);
  EXPECT_EQ(desktop::lastSourceFailure(),
            "the Wayland compositor \"" + compositor.socket() +
                "\" offers screencopy version 1, which does not say what "
                "changed between frames (version 2 does)");
}

TEST(WaylandWatch, ReadsEachOutputsNewestFrameAndFollowsOneUnplugged) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 64, 48, 0, 0x00ff0000);
  const size_t right = compositor.addOutput(64, 0, 32, 24, 0, 0x0000ff00);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  std::unique_ptr<DamageListener> listener = source->listenForDamage();
  ASSERT_TRUE(listener) << desktop::lastSourceFailure();
  ASSERT_TRUE(listener->holdsPixels());
  std::vector<Rect> damage;
  ASSERT_TRUE(listener->take(&damage));

  // Across both outputs and below the smaller one, where none is.
  const Rect area{60, 20, 10, 8};
  std::vector<uint8_t> pixels(size_t(area.width) * area.height * 4, 0x55);
  std::vector<Rect> shown;
  ASSERT_TRUE(
      listener->read(area, pixels.data(), size_t(area.width) * 4, &shown));
  // Red, green, blue, alpha, as captureRgba gives them; black where no
  // output is (what the rest of the alpha is, the caller's clearing of
  // what is not shown decides).
  const auto rgba = [&](int32_t x, int32_t y) {
    const uint8_t* p =
        &pixels[(size_t(y - area.top) * area.width + (x - area.left)) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const auto rgb = [&](int32_t x, int32_t y) {
    std::vector<int> p = rgba(x, y);
    p.pop_back();
    return p;
  };
  EXPECT_EQ(rgba(60, 20), (std::vector<int>{0xff, 0, 0, 0xff}));
  EXPECT_EQ(rgba(64, 20), (std::vector<int>{0, 0xff, 0, 0xff}));
  EXPECT_EQ(rgb(64, 24), (std::vector<int>{0, 0, 0}));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(std::vector<int32_t>(
                {shown[0].left, shown[0].top, shown[0].width, shown[0].height}),
            std::vector<int32_t>({60, 20, 4, 8}));
  EXPECT_EQ(std::vector<int32_t>(
                {shown[1].left, shown[1].top, shown[1].width, shown[1].height}),
            std::vector<int32_t>({64, 20, 6, 4}));

  // Unplugged: its place is damaged, and the watch goes on with the
  // other, reading black where it was.
  compositor.removeOutput(right);
  const auto damagedWhereItWas = [](const std::vector<Rect>& got) {
    return std::any_of(got.begin(), got.end(), [](const Rect& r) {
      return r.left <= 64 && r.top <= 0 && r.right() >= 96 && r.bottom() >= 24;
    });
  };
  bool seen = false;
  for (int i = 0; i < 400 && !seen; ++i) {
    damage.clear();
    ASSERT_TRUE(listener->take(&damage)) << desktop::lastSourceFailure();
    seen = damagedWhereItWas(damage);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(seen) << "no damage where the unplugged output was";
  ASSERT_TRUE(
      listener->read(area, pixels.data(), size_t(area.width) * 4, &shown));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(std::vector<int32_t>(
                {shown[0].left, shown[0].top, shown[0].width, shown[0].height}),
            std::vector<int32_t>({60, 20, 4, 8}));
  EXPECT_EQ(rgba(60, 20), (std::vector<int>{0xff, 0, 0, 0xff}));
  EXPECT_EQ(rgb(64, 20), (std::vector<int>{0, 0, 0}));
}

TEST(WaylandWatch, EndsWhenTheCompositorDropsTheConnection) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 64, 48, 0, 0x00ff0000);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  std::unique_ptr<DamageListener> listener = source->listenForDamage();
  ASSERT_TRUE(listener) << desktop::lastSourceFailure();
  compositor.setScreencopy(TestCompositor::Screencopy::kClosesOnCopy);
  ASSERT_TRUE(takeUntilEnded(*listener));
  EXPECT_EQ(desktop::lastSourceFailure(), "the Wayland compositor \"" +
                                              compositor.socket() +
                                              "\" closed the connection");
}

}  // namespace
