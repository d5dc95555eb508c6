// The Wayland source's geometry as outputs come and go: the virtual screen
// is the bounding rectangle of the outputs there are now, and the primary
// monitor the one at 0,0, else the first announced of those left.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "desktop/wayland_source.h"
#include "test_compositor.h"

namespace {

using desktop::Edges;
using desktop::Source;
using testing_support::TestCompositor;

// The screen is given by position and size but the primary monitor by its four edges, so the same
// output is written in two ways.
struct Geometry {
  int32_t left, top, width, height;
  Edges primary;
};

// A failed ASSERT leaves this helper but not the test that called it; the trace around each call
// tells which step failed.
void expectGeometry(Source& source, const Geometry& want) {
  const std::optional<desktop::Screen> screen = source.screen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->bounds.left, want.left);
  EXPECT_EQ(screen->bounds.top, want.top);
  EXPECT_EQ(screen->bounds.width, want.width);
  EXPECT_EQ(screen->bounds.height, want.height);
  const std::optional<Edges> primary = source.primaryMonitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->left, want.primary.left);
  EXPECT_EQ(primary->top, want.primary.top);
  EXPECT_EQ(primary->right, want.primary.right);
  EXPECT_EQ(primary->bottom, want.primary.bottom);
}

TEST(WaylandOutputs, TheScreenFollowsOutputsPluggedInAndOut) {
  TestCompositor compositor;
  // The index returned here is what removeOutput takes later. The steps below build on one
  // another, all through the one source opened below.
  const size_t main = compositor.addOutput(0, 0, 1920, 1080);
  const size_t right = compositor.addOutput(1920, 0, 1280, 1024);
  std::string error;
  std::unique_ptr<Source> source =
      desktop::openWaylandSource(compositor.socket().c_str(), &error);
  ASSERT_TRUE(source) << error;
  {
    SCOPED_TRACE("two outputs side by side");
    // Widths add up, 1920 + 1280 = 3200, while the height is that of the taller output.
    expectGeometry(*source, {0, 0, 3200, 1080, {0, 0, 1920, 1080}});
  }
  compositor.removeOutput(right);
  {
    SCOPED_TRACE("the right one unplugged");
    expectGeometry(*source, {0, 0, 1920, 1080, {0, 0, 1920, 1080}});
  }
  const size_t left = compositor.addOutput(-800, 200, 800, 600);
  {
    SCOPED_TRACE("one plugged in on the left");
    // From -800 to 1920 is 2720 wide. The new output spans 200 to 800 vertically, inside the
    // other's 0 to 1080, so top and height stay.
    expectGeometry(*source, {-800, 0, 2720, 1080, {0, 0, 1920, 1080}});
  }
  compositor.removeOutput(main);
  {
    SCOPED_TRACE("the one at 0,0 unplugged: the first left is primary");
    // Right edge -800 + 800 = 0, bottom 200 + 600 = 800.
    expectGeometry(*source, {-800, 200, 800, 600, {-800, 200, 0, 800}});
  }
  compositor.removeOutput(left);
  EXPECT_FALSE(source->screen()) << "no outputs, no screen";
  EXPECT_FALSE(source->primaryMonitor());
}

}  // namespace
