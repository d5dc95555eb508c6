// The macOS capture below the binding, and the handler's byte rotation.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "OmbrixCore.h"
#include "ScopedAutoreleasePool.h"
#include "desktop/desktop.h"
#include "macos_testing.h"
#include "rotate_pixels.h"

using macos_testing::liveObjects;

namespace {

// The rotation one byte move at a time, as the handler is specified to do.
void rotateByBytes(unsigned char* p, int64_t count) {
  for (int64_t i = 0; i + 3 < count; i += 4) {
    p[i] = p[i + 1];
    p[i + 1] = p[i + 2];
    p[i + 2] = p[i + 3];
    p[i + 3] = 255;
  }
}

TEST(MacosRotation, MovesEachGroupDownAByteAndSetsTheLastTo255) {
  const struct {
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
  } cases[] = {
      {{10, 20, 30, 40}, {20, 30, 40, 255}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {2, 3, 4, 255, 6, 7, 8, 255}},
      // The tail of a length that is not a multiple of 4 stays as it was.
      {{10, 20, 30, 40, 50}, {20, 30, 40, 255, 50}},
      {{10, 20, 30, 40, 50, 60, 70}, {20, 30, 40, 255, 50, 60, 70}},
      {{9, 8, 7}, {9, 8, 7}},
  };
  for (const auto& c : cases) {
    // Sentinels after the block show nothing beyond it is touched.
    std::vector<unsigned char> block = c.in;
    block.insert(block.end(), {0xAB, 0xAB, 0xAB, 0xAB});
    rotatePixelBytes(block.data(), static_cast<int64_t>(c.in.size()));
    std::vector<unsigned char> expected = c.out;
    expected.insert(expected.end(), {0xAB, 0xAB, 0xAB, 0xAB});
    EXPECT_EQ(block, expected) << "length " << c.in.size();
  }
}

TEST(MacosRotation, LengthZeroTouchesNothing) {
  unsigned char byte = 42;
  rotatePixelBytes(&byte, 0);
  EXPECT_EQ(byte, 42);
  rotatePixelBytes(nullptr, 0);
}

TEST(MacosRotation, MatchesTheByteMovesAtEveryLengthAndAlignment) {
  std::mt19937 random(6);
  std::vector<unsigned char> source(300);
  for (auto& b : source) b = static_cast<unsigned char>(random());
  for (int64_t offset = 0; offset < 4; ++offset) {
    for (int64_t length = 0; length <= 260; ++length) {
      std::vector<unsigned char> fast = source, simple = source;
      rotatePixelBytes(fast.data() + offset, length);
      rotateByBytes(simple.data() + offset, length);
      ASSERT_EQ(fast, simple) << "offset " << offset << " length " << length;
    }
  }
}

desktop::Scene captureScene() {
  desktop::Scene scene;
  scene.screen = {-2, 0, 4, 3};
  scene.background = {1, 2, 3};
  desktop::Window w;
  w.bounds = {-2, 0, 2, 2};
  w.color = {200, 100, 50};
  scene.windows.push_back(w);
  return scene;
}

TEST(MacosCapture, GivesTheScreenAlphaFirstInABitmapTheCallerHolds) {
  macos_testing::ScopedScene scene(captureScene());
  unsigned char* data = nullptr;
  void* owner = nullptr;
  int64_t count;
  {
    ScopedAutoreleasePool pool;
    count = OmbrixCore().captureScreen(&data, &owner);
  }
  ASSERT_EQ(count, 4 * 4 * 3);
  ASSERT_NE(data, nullptr);
  auto* representation =
      dynamic_cast<NSBitmapImageRep*>(static_cast<NSObject*>(owner));
  ASSERT_NE(representation, nullptr);
  EXPECT_EQ(count, representation->bytesPerPlane());
  EXPECT_EQ(data, representation->bitmapData());
  // Only the representation is left, held for the caller.
  EXPECT_EQ(macos_testing::liveObjectsByClass(),
            (std::map<std::string, long>{{"NSBitmapImageRep", 1}}));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const unsigned char* p = data + (y * 4 + x) * 4;
      const bool inWindow = x < 2 && y < 2;
      const std::vector<int> expected =
          inWindow ? std::vector<int>{255, 200, 100, 50}
                   : std::vector<int>{255, 1, 2, 3};
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), expected)
          << x << "," << y;
    }
  }
  OmbrixCore().releaseScreenShot(owner);
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosCapture, WritesItsTwoLines) {
  macos_testing::ScopedScene scene(captureScene());
  unsigned char* data = nullptr;
  void* owner = nullptr;
  testing::internal::CaptureStdout();
  {
    ScopedAutoreleasePool pool;
    OmbrixCore().captureScreen(&data, &owner);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SaptureScreen Start...\nSaptureScreen End...\n");
  OmbrixCore().releaseScreenShot(owner);
}

TEST(MacosCapture, AFailedCaptureStoresNothingAndGivesBackAll) {
  for (const char* fault :
       {"CGWindowListCreateImage", "+[NSBitmapImageRep alloc]",
        "-[NSBitmapImageRep initWithCGImage:]", "+[ZavOmbrixCore alloc]"}) {
    desktop::Scene s = captureScene();
    s.faults.failing.insert(fault);
    macos_testing::ScopedScene scene(s);
    unsigned char* data = nullptr;
    void* owner = nullptr;
    int64_t count;
    testing::internal::CaptureStdout();
    {
      ScopedAutoreleasePool pool;
      count = OmbrixCore().captureScreen(&data, &owner);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SaptureScreen Start...\nSaptureScreen End...\n")
        << fault;
    EXPECT_EQ(count, -1) << fault;
    EXPECT_EQ(data, nullptr) << fault;
    EXPECT_EQ(owner, nullptr) << fault;
    EXPECT_EQ(liveObjects(), 0) << fault;
  }
}

TEST(MacosCapture, AnEmptyScreenIsAFailedCapture) {
  desktop::Scene s = captureScene();
  s.screen.width = 0;
  macos_testing::ScopedScene scene(s);
  unsigned char* data = nullptr;
  void* owner = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(OmbrixCore().captureScreen(&data, &owner), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(liveObjects(), 0);
}

}  // namespace
