// The Linux backend's captures over a scene: a block offered for reuse is
// read into when the capture has its size, and left to the caller when not;
// a window's frame is its own colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "desktop/scene_source.h"

namespace ombrix {
namespace {

desktop::Scene twoWindows() {
  desktop::Scene s;
  s.screen = {0, 0, 64, 48};
  s.desktopRight = 64;
  s.desktopBottom = 48;
  desktop::Window top;
  top.handle = 0x10002;
  top.bounds = {0, 0, 16, 16};
  top.color = {200, 30, 30};
  desktop::Window under;
  under.handle = 0x10004;
  under.bounds = {8, 8, 32, 16};
  under.color = {30, 160, 60};
  s.windows = {top, under};
  return s;
}

class LinuxBackendCapture : public ::testing::Test {
 protected:
  void SetUp() override { desktop::overrideCurrentSource(&source_); }
  void TearDown() override { desktop::overrideCurrentSource(nullptr); }

  desktop::SceneSource source_{twoWindows()};
};

CaptureTarget windowTarget(uint32_t handle) {
  CaptureTarget t;
  t.kind = CaptureTarget::Kind::kWindow;
  t.window = handle;
  return t;
}

TEST_F(LinuxBackendCapture, ReadsIntoAnOfferedBlockOfTheSameSize) {
  Image first;
  Failure failure;
  ASSERT_TRUE(
      platformBackend().capture(windowTarget(0x10004), &first, &failure))
      << failure.message;
  std::memset(first.pixels, 0, first.size);
  uint8_t* const offered = first.pixels;
  ASSERT_TRUE(
      platformBackend().capture(windowTarget(0x10004), &first, &failure))
      << failure.message;
  EXPECT_EQ(first.pixels, offered);
  EXPECT_EQ(first.width, 32);
  EXPECT_EQ(first.height, 16);
  // Covered by `top`, the frame still shows the window's own colour.
  for (size_t i = 0; i < first.size; i += 4) {
    ASSERT_EQ(first.pixels[i], 30);
    ASSERT_EQ(first.pixels[i + 1], 160);
    ASSERT_EQ(first.pixels[i + 2], 60);
    ASSERT_EQ(first.pixels[i + 3], 255);
  }
  std::free(first.pixels);
}

TEST_F(LinuxBackendCapture, AnotherSizeGetsANewBlockAndLeavesTheOffered) {
  Image image;
  Failure failure;
  ASSERT_TRUE(
      platformBackend().capture(windowTarget(0x10004), &image, &failure));
  uint8_t* const offered = image.pixels;
  std::memset(offered, 7, image.size);
  Image other = image;
  ASSERT_TRUE(
      platformBackend().capture(windowTarget(0x10002), &other, &failure));
  EXPECT_NE(other.pixels, offered);
  EXPECT_EQ(other.width, 16);
  EXPECT_EQ(offered[0], 7);  // untouched, still the caller's
  std::free(other.pixels);
  std::free(offered);
}

TEST_F(LinuxBackendCapture, AFailureLeavesTheOfferedBlockAsGiven) {
  Image image;
  Failure failure;
  ASSERT_TRUE(platformBackend().capture({}, &image, &failure));
  uint8_t* const offered = image.pixels;
  EXPECT_FALSE(
      platformBackend().capture(windowTarget(0x7777), &image, &failure));
  EXPECT_EQ(failure.code, "ERR_WINDOW_GONE");
  EXPECT_EQ(image.pixels, offered);
  std::free(offered);
}

}  // namespace
}  // namespace ombrix
