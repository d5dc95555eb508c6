// The window routines of the Windows build, driven over small scenes.
#include "top_level_windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "win32_testing.h"

namespace {

using desktop::Rect;
using desktop::Scene;
using desktop::Window;
using win32_testing::ScopedScene;

// A desktop window whose left and top are not 0, to show that the walk's
// lower bounds are 0 whatever they are.
Scene sceneOf(std::vector<Window> windows) {
  Scene s;
  // The screen spans -200 to 2200 across and -100 to 1200 down, which differs from the desktop
  // rectangle on each side. A walk that took its limits from the wrong rectangle would give other
  // results.
  s.screen = {-200, -100, 2400, 1300};
  s.desktopLeft = 50;
  s.desktopTop = 40;
  s.desktopRight = 1920;
  s.desktopBottom = 1080;
  s.windows = std::move(windows);
  return s;
}

Window window(const char* className, Rect bounds, uint32_t handle = 0) {
  // A handle of 0 asks for a fresh one. The counter lives on across tests and steps before use, so
  // the first is 0x20002 and windows made this way do not share a handle within a scene.
  static uint32_t next = 0x20000;
  Window w;
  w.handle = handle != 0 ? handle : (next += 2);
  w.className = className;
  w.bounds = bounds;
  return w;
}

std::u16string u16(const std::string& ascii) {
  // Widens each char to one unit without decoding, which is right for ASCII only. Names with other
  // characters need a u"" literal.
  return std::u16string(ascii.begin(), ascii.end());
}

// A window is listed when it is enabled and visible, has a positive width and height, ends right
// of and below 0, and starts left of and above the desktop's right and bottom. For example, left
// -10 with width 10 ends at 0 and is left out, while width 11 ends at 1 and is listed. The window
// at 10,5 lies wholly before the desktop's own left and top, 50 and 40, and is still listed.
TEST(ListDesktopWindows, InclusionTest) {
  const struct {
    const char* what;
    Rect bounds;
    bool enabled, visible, listed;
  } cases[] = {
      {"inside", {100, 80, 640, 480}, true, true, true},
      {"disabled but visible", {100, 80, 640, 480}, false, true, false},
      {"enabled but hidden", {100, 80, 640, 480}, true, false, false},
      {"zero width", {100, 80, 0, 480}, true, true, false},
      {"negative width", {100, 80, -5, 480}, true, true, false},
      {"zero height", {100, 80, 640, 0}, true, true, false},
      {"negative height", {100, 80, 640, -5}, true, true, false},
      {"right edge at 0", {-10, 80, 10, 480}, true, true, false},
      {"right edge at 1", {-10, 80, 11, 480}, true, true, true},
      {"bottom edge at 0", {100, -20, 640, 20}, true, true, false},
      {"bottom edge at 1", {100, -20, 640, 21}, true, true, true},
      {"left at the desktop's right", {1920, 80, 640, 480}, true, true, false},
      {"left one less", {1919, 80, 640, 480}, true, true, true},
      {"top at the desktop's bottom", {100, 1080, 640, 480}, true, true, false},
      {"top one less", {100, 1079, 640, 480}, true, true, true},
      {"wholly left of 0", {-500, 80, 100, 480}, true, true, false},
      {"wholly above 0", {100, -500, 640, 100}, true, true, false},
      {"left of the desktop's left", {10, 5, 20, 20}, true, true, true},
      {"beyond the desktop", {-100, -50, 5000, 4000}, true, true, true},
  };
  for (const auto& c : cases) {
    Window w = window("Case", c.bounds);
    w.enabled = c.enabled;
    w.visible = c.visible;
    ScopedScene scene(sceneOf({w}));
    const std::vector<WindowBounds> listed = listDesktopWindows();
    // This must stop the test on a mismatch, because the checks below read the first entry.
    ASSERT_EQ(listed.size(), c.listed ? 1u : 0u) << c.what;
    if (!c.listed) continue;
    // Reported whole, not clipped.
    EXPECT_EQ(listed[0].left, c.bounds.left) << c.what;
    EXPECT_EQ(listed[0].top, c.bounds.top) << c.what;
    EXPECT_EQ(listed[0].width, c.bounds.width) << c.what;
    EXPECT_EQ(listed[0].height, c.bounds.height) << c.what;
    EXPECT_EQ(listed[0].name, u"Case") << c.what;
  }
}

// The scene lists its windows from the top down and the result keeps that order. The hidden and
// the empty window leave no blank entries, so Bottom moves up to index 1.
TEST(ListDesktopWindows, TopmostFirstWithoutGaps) {
  Window hidden = window("Hidden", {0, 0, 10, 10});
  hidden.visible = false;
  ScopedScene scene(sceneOf({window("Top", {0, 0, 10, 10}), hidden,
                             window("Empty", {0, 0, 0, 10}),
                             window("Bottom", {5, 6, 7, 8})}));
  const std::vector<WindowBounds> listed = listDesktopWindows();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, u"Top");
  EXPECT_EQ(listed[1].name, u"Bottom");
  EXPECT_EQ(listed[1].left, 5);
}

TEST(ListDesktopWindows, EmptyDesktop) {
  ScopedScene scene(sceneOf({}));
  EXPECT_TRUE(listDesktopWindows().empty());
}

TEST(ListDesktopWindows, ClassNamesComeThroughAsUtf16CutAt255Units) {
  const std::string exact(255, 'e');
  // This name has 260 characters, so the cut at 255 keeps the 250 letters and the digits 01234.
  const std::string longer = std::string(250, 'l') + "0123456789";
  // U+00EA, U+2713 and U+1FA9F: two, three and four UTF-8 bytes.
  const std::string accented = "Fen\xc3\xaatre\xe2\x9c\x93\xf0\x9f\xaa\x9f";
  ScopedScene scene(sceneOf({window(exact.c_str(), {0, 0, 1, 1}),
                             window(longer.c_str(), {0, 0, 1, 1}),
                             window(accented.c_str(), {0, 0, 1, 1}),
                             window("", {0, 0, 1, 1})}));
  const std::vector<WindowBounds> listed = listDesktopWindows();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].name, u16(exact));
  EXPECT_EQ(listed[1].name, u16(longer.substr(0, 255)));
  // The last character lies beyond U+FFFF and takes two UTF-16 units, so the name is 10 units long
  // although it has 9 characters.
  EXPECT_EQ(listed[2].name, u"Fen\u00eatre\u2713\U0001FA9F");
  // An empty class name that was read successfully does not exclude the window, unlike a name that
  // could not be read.
  EXPECT_EQ(listed[3].name, u"");
}

TEST(ListDesktopWindows, AWindowThatVanishesIsSkipped) {
  Window gone = window("Gone", {0, 0, 10, 10});
  Scene s = sceneOf({window("Before", {1, 1, 10, 10}), gone,
                     window("After", {3, 3, 10, 10})});
  // The fault is tied to one handle, so the windows before and after it still answer. The walk has
  // to go on past the missing one, and the window after it must keep its own rectangle.
  s.faults.vanishing.insert(gone.handle);
  ScopedScene scene(std::move(s));
  const std::vector<WindowBounds> listed = listDesktopWindows();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, u"Before");
  EXPECT_EQ(listed[1].name, u"After");
  EXPECT_EQ(listed[1].left, 3);
}

TEST(ListDesktopWindows, AWindowWhoseNameCannotBeReadIsSkipped) {
  // Rectangles read, class names do not: no window may borrow a name.
  Scene s = sceneOf(
      {window("First", {1, 1, 10, 10}), window("Second", {2, 2, 10, 10})});
  // The fault is set by function name and not by window, so the read fails for both and the list
  // is empty.
  s.faults.failing.insert("GetClassNameW");
  ScopedScene scene(std::move(s));
  EXPECT_TRUE(listDesktopWindows().empty());
}

TEST(MoveWindow, PassesTheValuesAndRepaintAsOneOrZero) {
  ScopedScene scene(sceneOf({window("W", {1, 1, 10, 10}, 0x80000010)}));
  // The negative twin of the handle names the same window.
  const HWND w = windowFromHandle(INT32_MIN + 0x10);
  EXPECT_NE(moveWindow(w, -7, 9, 30, 40, true), 0);
  auto state = win32_testing::windowState(0x80000010);
  EXPECT_EQ(state->bounds.left, -7);
  EXPECT_EQ(state->bounds.top, 9);
  EXPECT_EQ(state->bounds.width, 30);
  EXPECT_EQ(state->bounds.height, 40);
  EXPECT_EQ(state->lastMoveRepaint, 1);

  // An empty rectangle is passed on like any other, and the move still succeeds.
  EXPECT_NE(moveWindow(w, 0, 0, 0, 0, false), 0);
  EXPECT_EQ(win32_testing::windowState(0x80000010)->lastMoveRepaint, 0);

  // No window in the scene has this handle, so the failure comes back as 0.
  EXPECT_EQ(moveWindow(windowFromHandle(0x1234), 0, 0, 1, 1, true), 0);
}

// The style starts at 0x8, and adding 0x80 and 0x80000 gives 0x80088. It stays so through the
// repeated calls, because bits already set are not changed. Of the alpha only the low byte counts:
// -1 ends in 0xff and gives 255, 256 gives 0, and 511, or 0x1ff, gives 255.
TEST(SetWindowOpacity, AddsBothStyleBitsAndTakesTheLowByte) {
  Window w = window("W", {1, 1, 10, 10}, 0x30);
  w.exStyle = 0x8;
  ScopedScene scene(sceneOf({w}));
  const struct {
    int32_t alpha;
    uint8_t opacity;
  } cases[] = {{128, 128}, {255, 255}, {-1, 255}, {256, 0}, {511, 255}};
  for (const auto& c : cases) {
    setWindowOpacity(windowFromHandle(0x30), c.alpha);
    auto state = win32_testing::windowState(0x30);
    EXPECT_EQ(state->exStyle, 0x80088u) << c.alpha;
    EXPECT_EQ(state->layeredAlpha, c.opacity) << c.alpha;
  }
  // Bits someone else cleared are added again.
  win32_testing::setWindowExStyle(0x30, 0x8);
  // The style is read afresh on each call. Were it remembered from the first one, the cleared bits
  // would stay missing.
  setWindowOpacity(windowFromHandle(0x30), 7);
  EXPECT_EQ(win32_testing::windowState(0x30)->exStyle, 0x80088u);
  EXPECT_EQ(win32_testing::windowState(0x30)->layeredAlpha, 7);
}

// A style that cannot be read is not written back as 0 plus the two bits.
TEST(SetWindowOpacity, WritesNoStyleWhenTheReadFails) {
  Window w = window("W", {1, 1, 10, 10}, 0x30);
  w.exStyle = 0x20008;
  Scene s = sceneOf({w});
  // The failed read returns 0. Writing that back with the two bits would leave 0x80080 and lose
  // the window's own 0x20008.
  s.faults.failing.insert("GetWindowLongA");
  ScopedScene scene(s);
  setWindowOpacity(windowFromHandle(0x30), 128);
  EXPECT_EQ(win32_testing::windowState(0x30)->exStyle, 0x20008u);
}

// 0 read without an error is a real style of 0.
TEST(SetWindowOpacity, AStyleOfZeroStillGetsBothBits) {
  Window w = window("W", {1, 1, 10, 10}, 0x30);
  ScopedScene scene(sceneOf({w}));
  // GetWindowLongA returns 0 both for a failure and for a real style of 0, and only the last error
  // tells them apart. It is not reset on success, so it has to be cleared before the read, or this
  // stale value would pass for a failure and the bits would not be added.
  SetLastError(ERROR_INVALID_PARAMETER);  // left over from an earlier call
  setWindowOpacity(windowFromHandle(0x30), 9);
  EXPECT_EQ(win32_testing::windowState(0x30)->exStyle, 0x80080u);
  EXPECT_EQ(win32_testing::windowState(0x30)->layeredAlpha, 9);
}

}  // namespace
