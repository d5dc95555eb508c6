// The macOS capture below the binding over GNUstep's NSBitmapImageRep, and
// the handler's byte rotation.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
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

constexpr int64_t kNoLimit = INT64_MAX;

// One capture as the handler makes it: under a pool of its own, drained
// before the bytes are used.
struct Capture {
  int64_t count = 0;
  unsigned char* data = nullptr;
  void* owner = nullptr;
  std::string failure;
};

Capture capture(int64_t maxBytes = kNoLimit) {
  Capture c;
  ScopedAutoreleasePool pool;
  c.count = OmbrixCore().captureScreen(&c.data, &c.owner, maxBytes, &c.failure);
  return c;
}

// Whether `data` holds captureScene() alpha first, 4 x 3 pixels.
::testing::AssertionResult holdsCaptureScene(const unsigned char* data) {
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const unsigned char* p = data + (y * 4 + x) * 4;
      const bool inWindow = x < 2 && y < 2;
      const std::vector<int> expected =
          inWindow ? std::vector<int>{255, 200, 100, 50}
                   : std::vector<int>{255, 1, 2, 3};
      const std::vector<int> got{p[0], p[1], p[2], p[3]};
      if (got != expected) {
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " is " << got[0] << " " << got[1]
               << " " << got[2] << " " << got[3];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(MacosCapture, GivesTheScreenAlphaFirstInABitmapTheCallerHolds) {
  macos_testing::ScopedScene scene(captureScene());
  const Capture c = capture();
  ASSERT_EQ(c.count, 4 * 4 * 3);
  ASSERT_NE(c.data, nullptr);
  NSBitmapImageRep* representation = static_cast<NSBitmapImageRep*>(c.owner);
  ASSERT_TRUE([representation isKindOfClass:[NSBitmapImageRep class]]);
  EXPECT_EQ(c.count, [representation bytesPerPlane]);
  EXPECT_EQ(c.data, [representation bitmapData]);
  // The pool has been drained: the caller's is the one reference left, and
  // the image has gone.
  EXPECT_EQ([representation retainCount], 1u);
  EXPECT_EQ(macos_testing::liveObjectsByClass(),
            (std::map<std::string, long>{{"NSBitmapImageRep", 1}}));
  EXPECT_TRUE(holdsCaptureScene(c.data));
  OmbrixCore().releaseScreenShot(c.owner);
  EXPECT_EQ(liveObjects(), 0);
}

// A bitmap's memory goes to a later bitmap only once its representation
// has gone: one still held keeps its bytes whatever later captures do, and
// one given back serves the next capture, already written in full.
TEST(MacosCapture, ReusesABitmapsMemoryOnlyOnceItsRepresentationHasGone) {
  macos_testing::ScopedScene scene(captureScene());
  testing::internal::CaptureStdout();
  const Capture held = capture();
  std::memset(held.data, 7, static_cast<size_t>(held.count));
  const Capture first = capture();
  ASSERT_NE(first.data, held.data);
  unsigned char* const freed = first.data;
  OmbrixCore().releaseScreenShot(first.owner);
  for (int i = 0; i < 20; ++i) {
    const Capture later = capture();
    ASSERT_NE(later.data, held.data) << i;
    if (i == 0) EXPECT_EQ(later.data, freed);
    EXPECT_TRUE(holdsCaptureScene(later.data)) << i;
    OmbrixCore().releaseScreenShot(later.owner);
  }
  testing::internal::GetCapturedStdout();
  const std::vector<unsigned char> sevens(static_cast<size_t>(held.count), 7);
  EXPECT_EQ(std::memcmp(held.data, sevens.data(), sevens.size()), 0);
  OmbrixCore().releaseScreenShot(held.owner);
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosCapture, WritesItsTwoLines) {
  macos_testing::ScopedScene scene(captureScene());
  testing::internal::CaptureStdout();
  const Capture c = capture();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SaptureScreen Start...\nSaptureScreen End...\n");
  OmbrixCore().releaseScreenShot(c.owner);
}

TEST(MacosCapture, AFailedCaptureStoresNothingAndGivesBackAll) {
  const struct {
    const char* fault;
    int64_t result;
    const char* failure;
  } cases[] = {
      {"CGWindowListCreateImage", kCaptureFailed, ""},
      {"+[NSBitmapImageRep alloc]", kCaptureFailed, ""},
      {"-[NSBitmapImageRep initWithCGImage:]", kCaptureFailed, ""},
      {"+[ZavOmbrixCore alloc]", kCaptureFailed, ""},
      {"raise CGWindowListCreateImage", kCaptureRaised,
       "NSInternalInconsistencyException: CGWindowListCreateImage: the "
       "window server raised (a scene fault)"},
      {"bad_alloc CGWindowListCreateImage", kCaptureRaised, "std::bad_alloc"},
  };
  for (const auto& k : cases) {
    desktop::Scene s = captureScene();
    s.faults.failing.insert(k.fault);
    macos_testing::ScopedScene scene(s);
    testing::internal::CaptureStdout();
    const Capture c = capture();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SaptureScreen Start...\nSaptureScreen End...\n")
        << k.fault;
    EXPECT_EQ(c.count, k.result) << k.fault;
    EXPECT_EQ(c.failure, k.failure) << k.fault;
    EXPECT_EQ(c.data, nullptr) << k.fault;
    EXPECT_EQ(c.owner, nullptr) << k.fault;
    EXPECT_EQ(liveObjects(), 0) << k.fault;
  }
}

TEST(MacosCapture, AnEmptyScreenIsAFailedCapture) {
  desktop::Scene s = captureScene();
  s.screen.width = 0;
  macos_testing::ScopedScene scene(s);
  testing::internal::CaptureStdout();
  EXPECT_EQ(capture().count, kCaptureFailed);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(liveObjects(), 0);
}

// A bitmap beyond the limit is refused before any of its pixels are had:
// screens whose bytes overflow 64 bits or would take gigabytes come back at
// once, and the limit holds to the byte.
TEST(MacosCapture, RefusesABitmapBeyondTheLimitBeforeAllocatingIt) {
  const struct {
    int32_t width, height;
    int64_t maxBytes;
    int64_t result;
  } cases[] = {
      {2147483647, 2147483647, kNoLimit, kCaptureTooLarge},
      {65536, 32768, int64_t{1} << 32, kCaptureTooLarge},
      {4, 3, 4 * 4 * 3 - 1, kCaptureTooLarge},
      {4, 3, 4 * 4 * 3, 4 * 4 * 3},
  };
  for (const auto& k : cases) {
    desktop::Scene s = captureScene();
    s.screen.width = k.width;
    s.screen.height = k.height;
    macos_testing::ScopedScene scene(s);
    testing::internal::CaptureStdout();
    const Capture c = capture(k.maxBytes);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.count, k.result) << k.width << "x" << k.height;
    if (c.count > 0) {
      EXPECT_TRUE(holdsCaptureScene(c.data));
      OmbrixCore().releaseScreenShot(c.owner);
    } else {
      EXPECT_EQ(c.owner, nullptr);
    }
    EXPECT_EQ(liveObjects(), 0) << k.width << "x" << k.height;
  }
}

// Threads of a pool capture at once, each under pools of its own: every
// bitmap is whole and outlives its thread's pools, and all are given back.
TEST(MacosCapture, CapturesOnPoolThreadsWithTheirOwnPools) {
  macos_testing::ScopedScene scene(captureScene());
  constexpr int kThreads = 8, kRounds = 25;
  std::vector<std::vector<Capture>> results(kThreads);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < kRounds; ++i) results[t].push_back(capture());
    });
  }
  for (std::thread& thread : threads) thread.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(liveObjects("NSBitmapImageRep"), kThreads * kRounds);
  EXPECT_EQ(liveObjects("CGImage"), 0);
  for (const auto& perThread : results) {
    for (const Capture& c : perThread) {
      ASSERT_EQ(c.count, 4 * 4 * 3);
      EXPECT_TRUE(holdsCaptureScene(c.data));
      EXPECT_EQ([static_cast<NSBitmapImageRep*>(c.owner) retainCount], 1u);
      OmbrixCore().releaseScreenShot(c.owner);
    }
  }
  EXPECT_EQ(liveObjects(), 0);
}

}  // namespace
