// The seam's rectangle intersection, which the backends and the watch use
// to clip captures to monitors and damage to its frame; the block a
// capture's image is made in.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "backend.h"

namespace ombrix {
namespace {

struct IntersectCase {
  const char* what;
  Rect a, b, expected;
};

TEST(DesktopRect, IntersectGivesTheCommonPartOrNothing) {
  const IntersectCase cases[] = {
      {"overlapping", {0, 0, 10, 10}, {5, 3, 10, 10}, {5, 3, 5, 7}},
      {"one inside the other",
       {-20, -10, 100, 50},
       {-5, 0, 3, 4},
       {-5, 0, 3, 4}},
      {"negative origins",
       {-40, -30, 40, 30},
       {-50, -20, 20, 100},
       {-40, -20, 10, 20}},
      {"edges touching: no pixel shared", {0, 0, 10, 10}, {10, 0, 5, 5}, {}},
      {"apart", {0, 0, 4, 4}, {100, 100, 4, 4}, {}},
      {"an empty rectangle", {0, 0, 0, 10}, {0, 0, 10, 10}, {}},
      // Edges beyond the 32-bit range when summed in 32 bits.
      {"near the end of the range",
       {INT32_MAX - 10, 0, INT32_MAX, 5},
       {INT32_MAX - 4, 1, 100, 100},
       {INT32_MAX - 4, 1, 100, 4}},
      {"from the start of the range",
       {INT32_MIN, INT32_MIN, INT32_MAX, 20},
       {-5, INT32_MIN + 10, 10, 20},
       {-5, INT32_MIN + 10, 4, 10}},
  };
  for (const IntersectCase& c : cases) {
    for (const auto& [a, b] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
      const Rect got = intersect(a, b);
      EXPECT_EQ(got.x, c.expected.x) << c.what;
      EXPECT_EQ(got.y, c.expected.y) << c.what;
      EXPECT_EQ(got.width, c.expected.width) << c.what;
      EXPECT_EQ(got.height, c.expected.height) << c.what;
    }
  }
}

TEST(DesktopRect, AllocateImageGivesATightClearedBlockAndLeavesTheOfferedOne) {
  uint8_t offered[16] = {1, 2, 3};
  Image image;
  image.pixels = offered;
  image.size = sizeof offered;
  Failure failure;
  const Rect bounds{-7, 3, 5, 2};
  ASSERT_TRUE(allocateImage(bounds, 1.5, &image, &failure));
  ASSERT_NE(image.pixels, offered);
  EXPECT_EQ(offered[0], 1);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.stride, size_t{20});
  EXPECT_EQ(image.size, size_t{40});
  EXPECT_EQ(image.bounds.x, -7);
  EXPECT_EQ(image.bounds.y, 3);
  EXPECT_EQ(image.scale, 1.5);
  for (size_t i = 0; i < image.size; ++i) {
    ASSERT_EQ(image.pixels[i], 0) << "byte " << i;
  }
  std::free(image.pixels);
}

}  // namespace
}  // namespace ombrix
