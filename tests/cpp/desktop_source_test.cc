// What the stand-in asks of its desktop source: one snapshot per window
// walk (never a query per window), only the names the walk reads, and the
// opacity the layered rule gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <vector>

#include "desktop/scene_source.h"
#include "top_level_windows.h"
#include "win32_testing.h"

namespace {

// A scene that counts what it is asked.
class CountingSource : public desktop::SceneSource {
 public:
  using SceneSource::SceneSource;

  std::vector<desktop::Window> windowsWith(const WindowDetails& w) override {
    ++snapshots;
    wanted = w;
    return windows();
  }
  std::optional<desktop::Window> window(uint32_t handle) override {
    ++lookups;
    return SceneSource::window(handle);
  }
  bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) override {
    opacities.push_back(alpha);
    return SceneSource::setOpacity(handle, alpha);
  }

  int snapshots = 0, lookups = 0;
  WindowDetails wanted;
  std::vector<std::optional<uint8_t>> opacities;
};

desktop::Scene sceneOf(int count) {
  desktop::Scene s;
  s.screen = {0, 0, 1920, 1080};
  s.desktopRight = 1920;
  s.desktopBottom = 1080;
  for (int i = 0; i < count; ++i) {
    desktop::Window w;
    w.handle = 0x20000 + 2 * static_cast<uint32_t>(i);
    w.className = "W";
    w.bounds = {i, i, 10, 10};
    s.windows.push_back(w);
  }
  return s;
}

TEST(DesktopSource, AWalkTakesOneSnapshotAndReadsOnlyClassNames) {
  CountingSource source(sceneOf(200));
  win32_testing::ScopedSource scoped(source);
  EXPECT_EQ(listDesktopWindows().size(), 200u);
  EXPECT_EQ(source.snapshots, 1);
  EXPECT_EQ(source.lookups, 0);
  EXPECT_TRUE(source.wanted.className);
  EXPECT_FALSE(source.wanted.title || source.wanted.owner);
  // Each walk sees the desktop as it is when it starts.
  EXPECT_EQ(listDesktopWindows().size(), 200u);
  EXPECT_EQ(source.snapshots, 2);
}

TEST(DesktopSource, TheSourceShowsWhatTheLayeredRuleGives) {
  CountingSource source(sceneOf(1));
  win32_testing::ScopedSource scoped(source);
  const HWND w = windowFromHandle(0x20000);
  setWindowOpacity(w, 128);
  setWindowOpacity(w, 128);  // unchanged: nothing to hand on
  setWindowOpacity(w, 255);
  // Clearing the layered style leaves the window without an opacity.
  SetWindowLongA(w, GWL_EXSTYLE, 0);
  // The alpha is kept: layering it again shows it again.
  SetWindowLongA(w, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_EQ(source.opacities,
            (std::vector<std::optional<uint8_t>>{128, 255, std::nullopt, 255}));
  EXPECT_EQ(source.window(0x20000)->opacity, 255);
}

}  // namespace
