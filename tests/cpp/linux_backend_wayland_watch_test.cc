// The Linux backend's watch of a Wayland session (the tests' own
// compositor) as its outputs are unplugged: a watch of the unplugged
// output's monitor ends with ERR_MONITOR_GONE, a watch of the virtual
// screen goes on with a frame of the screen's new size; and what its later
// frames ask the compositor.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "desktop/source.h"
#include "desktop/wayland_source.h"
#include "test_compositor.h"
#include "watch_frames.h"

namespace ombrix {
namespace {

using testing_support::TestCompositor;

// The next frame `watch` makes (given back at once), or its failure:
// false with *failure set. Gives up, failing the test, after a bounded
// time.
bool nextFrame(WatchFrames& watch, WatchFrame* frame, Failure* failure) {
  for (int i = 0; i < 400; ++i) {
    if (!watch.collect(failure)) return false;
    if (watch.ready()) {
      *frame = WatchFrame{};
      if (!watch.produce(frame, failure)) return false;
      if (frame->block != nullptr) {
        watch.giveBack(frame->block->pixels);
        watch.collected(frame->block->pixels, frame->lending);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no frame came";
  return false;
}

TEST(LinuxBackendWaylandWatch, AnUnpluggedOutputEndsItsMonitorsWatchOnly) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 64, 48, 0, 0x00ff0000);
  const size_t right = compositor.addOutput(64, 0, 32, 24, 0, 0x0000ff00);
  std::string error;
  std::unique_ptr<desktop::Source> source =
      desktop::openWaylandSource(compositor.socket().c_str(), &error);
  ASSERT_TRUE(source) << error;
  desktop::overrideCurrentSource(source.get());
  Backend& backend = platformBackend();
  std::string rightId;
  for (const Monitor& m : backend.monitors()) {
    if (m.bounds.x == 64) rightId = m.id;
  }
  ASSERT_FALSE(rightId.empty());

  Failure failure;
  CaptureTarget monitor;
  monitor.kind = CaptureTarget::Kind::kMonitor;
  monitor.monitor = rightId;
  std::unique_ptr<DamageFeed> screenFeed = backend.damageFeed(&failure);
  ASSERT_TRUE(screenFeed) << failure.message;
  std::unique_ptr<DamageFeed> monitorFeed = backend.damageFeed(&failure);
  ASSERT_TRUE(monitorFeed) << failure.message;
  WatchFrames screenWatch(CaptureTarget{}, std::move(screenFeed), 2);
  WatchFrames monitorWatch(monitor, std::move(monitorFeed), 2);
  WatchFrame frame;
  ASSERT_TRUE(nextFrame(screenWatch, &frame, &failure)) << failure.message;
  EXPECT_EQ(frame.bounds.width, 96);
  ASSERT_TRUE(nextFrame(monitorWatch, &frame, &failure)) << failure.message;
  EXPECT_EQ(frame.bounds.x, 64);
  EXPECT_EQ(frame.bounds.width, 32);

  compositor.removeOutput(right);
  bool resized = false;
  for (int i = 0; i < 50 && !resized; ++i) {
    ASSERT_TRUE(nextFrame(screenWatch, &frame, &failure)) << failure.message;
    resized = frame.bounds.width == 64 && frame.bounds.height == 48;
  }
  EXPECT_TRUE(resized) << "the screen's watch kept its old size";
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    ended = !nextFrame(monitorWatch, &frame, &failure);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(failure.code, "ERR_MONITOR_GONE") << failure.message;

  screenWatch.close();
  monitorWatch.close();
  desktop::overrideCurrentSource(nullptr);
}

// Once a watch has its first frame, the frames that follow come from the
// watch's own connection: its target's area and its pixels, with no round
// trip to the compositor (each would cost both sides a wake-up a frame).
TEST(LinuxBackendWaylandWatch, LaterFramesAskTheCompositorNoRoundTrip) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 64, 48, 0, 0x00ff0000);
  compositor.addOutput(64, 0, 32, 24, 0, 0x0000ff00);
  std::string error;
  std::unique_ptr<desktop::Source> source =
      desktop::openWaylandSource(compositor.socket().c_str(), &error);
  ASSERT_TRUE(source) << error;
  desktop::overrideCurrentSource(source.get());
  Backend& backend = platformBackend();
  CaptureTarget right;
  right.kind = CaptureTarget::Kind::kMonitor;
  for (const Monitor& m : backend.monitors()) {
    if (m.bounds.x == 64) right.monitor = m.id;
  }
  ASSERT_FALSE(right.monitor.empty());
  struct Case {
    const char* name;
    CaptureTarget target;
    Rect bounds;
    uint8_t red, green;  // of the frame's first pixel
  };
  for (const Case& c :
       {Case{"the screen", CaptureTarget{}, {0, 0, 96, 48}, 255, 0},
        Case{"a monitor", right, {64, 0, 32, 24}, 0, 255}}) {
    SCOPED_TRACE(c.name);
    Failure failure;
    std::unique_ptr<DamageFeed> feed = backend.damageFeed(&failure);
    ASSERT_TRUE(feed) << failure.message;
    WatchFrames watch(c.target, std::move(feed), 2);
    WatchFrame frame;
    ASSERT_TRUE(nextFrame(watch, &frame, &failure)) << failure.message;
    const size_t before = compositor.roundTrips();
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(nextFrame(watch, &frame, &failure)) << failure.message;
      EXPECT_EQ(frame.bounds.x, c.bounds.x);
      EXPECT_EQ(frame.bounds.width, c.bounds.width);
      EXPECT_EQ(frame.bounds.height, c.bounds.height);
      const uint8_t* first = frame.block->pixels;
      EXPECT_EQ(first[0], c.red);
      EXPECT_EQ(first[1], c.green);
      EXPECT_EQ(first[2], 0);
      EXPECT_EQ(first[3], 255);
    }
    EXPECT_EQ(compositor.roundTrips(), before);
    watch.close();
  }
  desktop::overrideCurrentSource(nullptr);
}

}  // namespace
}  // namespace ombrix
