#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture.h"
#include "desktop/scene_source.h"
#include "flip_bgrx_to_rgba.h"
#include "win32_testing.h"

namespace {

using desktop::Color;
using desktop::Scene;
using win32_testing::ScopedScene;

Scene sceneOf(desktop::Rect screen, Color background, int bitsPerPixel = 32) {
  Scene s;
  s.screen = screen;
  s.background = background;
  s.bitsPerPixel = bitsPerPixel;
  s.desktopRight = screen.width;
  s.desktopBottom = screen.height;
  return s;
}

desktop::Window window(desktop::Rect bounds, Color color) {
  desktop::Window w;
  // The handle comes from the low eight bits of the left edge, doubled to stay even: left -100
  // gives 156, so 0x10010 + 312 = 0x10148. Windows of one scene need left edges that differ modulo
  // 256, or they share a handle.
  w.handle = 0x10010 + 2 * static_cast<uint32_t>(bounds.left & 0xff);
  w.bounds = bounds;
  w.color = color;
  return w;
}

// Owns the block a capture hands back and releases it with free. Copying one would free the block
// twice, so tests pass it by pointer. The size starts at -1, the value a failed capture returns.
struct Capture {
  int32_t size = -1;
  uint8_t* data = nullptr;
  ~Capture() { std::free(data); }
  // Rows are packed without padding, top row first, so the caller gives the width: in a 300-wide
  // capture, pixel (100, 50) starts at byte (50 * 300 + 100) * 4 = 60400. Nothing checks the
  // bounds.
  std::vector<uint8_t> pixel(int width, int x, int y) const {
    const uint8_t* p = data + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

void capture(Capture* c) { c->size = captureVirtualScreen(&c->data); }

std::vector<uint8_t> rgba(Color c) { return {c.r, c.g, c.b, 255}; }

TEST(FlipBgrxToRgba, WorkedExampleOneByThree) {
  // Bottom row first, as the bits query delivers them.
  uint8_t block[] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 10, 9};
  // The outer rows trade places, so 7 8 10 9 comes first as 10 8 7 255. The middle row has no
  // partner and is only reordered where it stands.
  flipBgrxToRgba(block, 1, 3, 4);
  const uint8_t expected[] = {10, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255};
  EXPECT_EQ(0, std::memcmp(block, expected, sizeof block));
}

TEST(FlipBgrxToRgba,
     EveryInstructionSetMatchesRowMirrorForOddWidthsAndStrides) {
  // Widths around each vector's pixel count (4 and 8, 8 and 16 two rows at a
  // time when swapping), so every tail is taken; odd and single rows; strides
  // wider than the row, whose extra bytes stay as they are.
  const struct {
    PixelIsa isa;
    const char* name;
  } isas[] = {{PixelIsa::kAvx2, "AVX2"},
              {PixelIsa::kSsse3, "SSSE3"},
              {PixelIsa::kPlain, "plain"}};
  for (const auto& isa : isas) {
    for (int height : {1, 2, 3, 4, 7}) {
      for (int width : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33}) {
        for (size_t pad : {size_t{0}, size_t{4}, size_t{12}}) {
          const size_t stride = static_cast<size_t>(width) * 4 + pad;
          std::vector<uint8_t> block(stride * height);
          // The sum wraps to a byte, and since 7 is odd, 256 bytes in a row all differ. A pixel
          // taken from a neighbouring place therefore shows.
          for (size_t i = 0; i < block.size(); ++i) block[i] = i * 7 + 3;
          std::vector<uint8_t> original = block;
          // A false result ends only the loop over padding. The next width asks again and is
          // refused again, so a missing instruction set is skipped, not failed.
          if (!flipBgrxToRgbaWith(isa.isa, block.data(), width, height,
                                  stride)) {
            break;  // this processor lacks it
          }
          for (int y = 0; y < height; ++y) {
            const uint8_t* from = &original[(height - 1 - y) * stride];
            const uint8_t* to = &block[y * stride];
            for (int x = 0; x < width; ++x) {
              ASSERT_EQ(to[4 * x], from[4 * x + 2])
                  << isa.name << " " << width << "x" << height << " +" << pad;
              ASSERT_EQ(to[4 * x + 1], from[4 * x + 1]) << isa.name;
              ASSERT_EQ(to[4 * x + 2], from[4 * x]) << isa.name;
              ASSERT_EQ(to[4 * x + 3], 255) << isa.name;
            }
            // Padding is compared with the same row of the original, not the mirrored one: pixels
            // change rows, the bytes after them do not.
            ASSERT_EQ(0, std::memcmp(to + 4 * width,
                                     &original[y * stride] + 4 * width, pad))
                << isa.name;
          }
        }
      }
    }
  }
}

// A pixel's place is its screen position less the origin, so the window at (0, 0) shows at (100,
// 50). The last window starts five pixels from the right and bottom edges, which clip it, and it
// still covers the final pixel (299, 199).
TEST(CaptureVirtualScreen, NegativeOriginPutsTopLeftOfVirtualScreenFirst) {
  Scene s = sceneOf({-100, -50, 300, 200}, {16, 32, 48});
  s.windows.push_back(window({-100, -50, 10, 10}, {200, 10, 20}));  // corner
  s.windows.push_back(window({0, 0, 5, 5}, {1, 250, 3}));      // primary origin
  s.windows.push_back(window({195, 145, 10, 10}, {9, 8, 7}));  // bottom-right
  ScopedScene scene(s);
  Capture c;
  capture(&c);
  ASSERT_EQ(c.size, 300 * 200 * 4);
  EXPECT_EQ(c.pixel(300, 0, 0), rgba({200, 10, 20}));
  EXPECT_EQ(c.pixel(300, 10, 10), rgba({16, 32, 48}));
  EXPECT_EQ(c.pixel(300, 100, 50), rgba({1, 250, 3}));
  EXPECT_EQ(c.pixel(300, 299, 199), rgba({9, 8, 7}));
  for (int32_t i = 3; i < c.size; i += 4) ASSERT_EQ(c.data[i], 255);
}

TEST(CaptureVirtualScreen, OtherDisplayDepthsGiveTheSameLayout) {
  // Colours as the display depth keeps them: 5-6-5 truncates and GetDIBits
  // widens by repeating the high bits.
  const struct {
    int bitsPerPixel;
    // At 16 bits, red 201 keeps 25 of 31 and widens to 25 << 3 | 25 >> 2 = 206; green 102 keeps 25
    // of 63 and gives 101; blue 55 keeps 6 and gives 49.
    Color expected;
  } cases[] = {
      {32, {201, 102, 55}}, {24, {201, 102, 55}}, {16, {206, 101, 49}}};
  for (const auto& tc : cases) {
    Scene s = sceneOf({0, 0, 7, 3}, {0, 0, 0}, tc.bitsPerPixel);
    s.windows.push_back(window({1, 1, 3, 2}, {201, 102, 55}));
    ScopedScene scene(s);
    Capture c;
    capture(&c);
    ASSERT_EQ(c.size, 7 * 3 * 4) << tc.bitsPerPixel;
    EXPECT_EQ(c.pixel(7, 0, 0), rgba({0, 0, 0})) << tc.bitsPerPixel;
    EXPECT_EQ(c.pixel(7, 2, 2), rgba(tc.expected)) << tc.bitsPerPixel;
  }
}

TEST(CaptureVirtualScreen, GivesBackEveryDeviceContextAndBitmap) {
  ScopedScene scene(sceneOf({0, 0, 64, 48}, {1, 2, 3}));
  const win32_testing::GdiCounts before = win32_testing::liveGdiObjects();
  Capture first, second;
  capture(&first);
  capture(&second);
  // Both blocks are still held here, so equal pointers would mean that captures share one buffer.
  EXPECT_NE(first.data, second.data);
  EXPECT_EQ(0, std::memcmp(first.data, second.data, 64 * 48 * 4));
  EXPECT_EQ(win32_testing::liveGdiObjects(), before);
}

// A display whose size changes every time it is asked, as in a storm of
// resizes.
class ResizingSource : public desktop::SceneSource {
 public:
  using SceneSource::SceneSource;
  std::optional<desktop::Screen> screen() override {
    const desktop::Rect sizes[] = {{0, 0, 64, 48}, {0, 0, 40, 30}};
    desktop::Screen s;
    // Every call flips the size, so a capture that asked once for the width and again for the
    // height would mix the two.
    s.bounds = sizes[asked++ % 2];
    return s;
  }
  int asked = 0;
};

TEST(CaptureVirtualScreen, OneCaptureSeesOneGeometryAndAsksForItOnce) {
  ResizingSource source(sceneOf({0, 0, 64, 48}, {1, 2, 3}));
  win32_testing::ScopedSource scoped(source);
  for (int i = 0; i < 4; ++i) {
    const int asked = source.asked;
    Capture c;
    capture(&c);
    // Never 64 × 30 or 40 × 48, sizes the display never had.
    EXPECT_TRUE(c.size == 64 * 48 * 4 || c.size == 40 * 30 * 4) << c.size;
    EXPECT_EQ(source.asked - asked, 1);
  }
  // Outside a capture the metrics are the display's as it is now.
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  EXPECT_NE(GetSystemMetrics(SM_CXVIRTUALSCREEN), width);
}

TEST(CaptureVirtualScreen, FailingPlatformCallsLeaveTheSlotAndReleaseAll) {
  for (const char* call :
       {"GetDC", "CreateCompatibleDC", "CreateCompatibleBitmap", "SelectObject",
        "BitBlt", "GetDIBits"}) {
    Scene s = sceneOf({0, 0, 8, 8}, {1, 2, 3});
    s.faults.failing.insert(call);
    ScopedScene scene(s);
    uint8_t sentinel = 0;
    // The slot starts at a local byte, so a failed capture that wrote anything there, even null,
    // would be noticed. The byte is never freed.
    uint8_t* slot = &sentinel;
    EXPECT_EQ(captureVirtualScreen(&slot), -1) << call;
    EXPECT_EQ(slot, &sentinel) << call;
    EXPECT_EQ(win32_testing::liveGdiObjects(), win32_testing::GdiCounts{})
        << call;
  }
}

TEST(CaptureVirtualScreen, EmptyScreenGivesNoBlock) {
  for (desktop::Rect screen : {desktop::Rect{0, 0, 0, 10}, {5, 5, 10, 0}}) {
    ScopedScene scene(sceneOf(screen, {}));
    uint8_t sentinel = 0;
    uint8_t* slot = &sentinel;
    EXPECT_EQ(captureVirtualScreen(&slot), 0);
    // Unlike a failure, an empty screen does write the slot: the sentinel's address has to be
    // replaced by null, with 0 as the result.
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(win32_testing::liveGdiObjects(), win32_testing::GdiCounts{});
  }
}

TEST(CaptureVirtualScreen,
     AScreenTooLargeForOneBlockIsSaidSoBeforeAnyAllocation) {
  // 2^31 bytes, one more than the most; a row of 2^33 bytes; and the
  // largest screen, whose byte count overflows even 64-bit arithmetic.
  for (desktop::Rect screen : {desktop::Rect{0, 0, 65536, 8192},
                               {0, 0, 2147483647, 2147483647},
                               {0, 0, 2147483647, 1}}) {
    ScopedScene scene(sceneOf(screen, {}));
    uint8_t sentinel = 0;
    uint8_t* slot = &sentinel;
    EXPECT_EQ(captureVirtualScreen(&slot), kCaptureTooLarge) << screen.width;
    EXPECT_EQ(slot, &sentinel);
    EXPECT_EQ(win32_testing::liveGdiObjects(), win32_testing::GdiCounts{});
  }
}

TEST(CaptureVirtualScreen, NoDisplayFails) {
  // The process's own desktop comes from a scene file that does not exist.
  uint8_t* slot = nullptr;
  EXPECT_EQ(captureVirtualScreen(&slot), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 0);
}

TEST(CaptureVirtualScreen, TheFailureMessageGivesThePlatformsReason) {
  // No display: the last error's text says why.
  uint8_t* slot = nullptr;
  EXPECT_EQ(captureVirtualScreen(&slot), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_AVAILABLE));
  // The variable must be set when this test runs, because a std::string cannot be built from the
  // null that getenv returns for an unset name.
  EXPECT_EQ(captureFailureMessage(),
            "the screen capture failed: No display: scene file " +
                std::string(std::getenv("OMBRIX_DESKTOP")) +
                ": cannot be read: No such file or directory (OMBRIX_DESKTOP "
                "is a scene file's path, \"x11\", \"wayland\" or "
                "\"builtin\")");

  // A call that fails without an error code leaves the plain message, not
  // an earlier call's error.
  Scene s = sceneOf({0, 0, 8, 8}, {1, 2, 3});
  s.faults.failing.insert("BitBlt");
  ScopedScene scene(s);
  // Plants a stale error, which would turn up in the message if the capture let it through.
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(captureVirtualScreen(&slot), -1);
  EXPECT_EQ(captureFailureMessage(), "the screen capture failed");
}

TEST(FormatMessage, SystemTextOrTheReasonItHasNone) {
  const DWORD flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char text[64];
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_INVALID_PARAMETER, 0, text,
                           sizeof text, nullptr),
            29u);
  EXPECT_STREQ(text, "The parameter is incorrect.\r\n");
  // The text is 29 characters without its terminating null, so a buffer of 29 is one short and the
  // call has to fail.
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_INVALID_PARAMETER, 0, text, 29,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(
      FormatMessageA(flags, nullptr, 123456, 0, text, sizeof text, nullptr),
      0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

}  // namespace
