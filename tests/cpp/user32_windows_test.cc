// The stand-in's window calls over the desktop model.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "win32_testing.h"

namespace {

using desktop::Scene;
using desktop::Window;
using win32_testing::ScopedScene;

// The desktop rectangle differs from the screen's on each edge, so a call that mixed the two up
// would show. The order of `windows` is the order in which a walk must meet them, topmost first.
Scene sceneOf(std::vector<Window> windows) {
  Scene s;
  s.screen = {0, 0, 64, 48};
  s.desktopLeft = 3;
  s.desktopTop = 4;
  s.desktopRight = 60;
  s.desktopBottom = 40;
  s.windows = std::move(windows);
  return s;
}

// Bounds are left, top, width and height, so the default {1, 2, 10, 8} ends at 11, 10.
Window window(uint32_t handle, desktop::Rect bounds = {1, 2, 10, 8},
              const char* className = "Cls") {
  Window w;
  w.handle = handle;
  w.bounds = bounds;
  w.className = className;
  return w;
}

// Widening through an unsigned type leaves the upper half of a 64-bit handle zero.
HWND hwnd(uint32_t handle) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

// Drops whatever the upper half holds, so zero-extended and sign-extended forms of a handle give
// the same number.
uint32_t handleOf(HWND h) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

// Starts at the desktop's first child and follows GW_HWNDNEXT until null. A walk that loops is cut
// off after 101 handles, so it fails the caller's comparison instead of hanging the test.
std::vector<uint32_t> walk() {
  std::vector<uint32_t> seen;
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h != nullptr;
       h = GetWindow(h, GW_HWNDNEXT)) {
    seen.push_back(handleOf(h));
    if (seen.size() > 100) break;  // a walk that does not end
  }
  return seen;
}

TEST(Win32Windows, WalkGoesDownTheZOrderAndEnds) {
  {
    ScopedScene scene(sceneOf({}));
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), nullptr);
  }
  ScopedScene scene(sceneOf({window(0x30), window(0x20), window(0x40)}));
  EXPECT_EQ(walk(), (std::vector<uint32_t>{0x30, 0x20, 0x40}));
  // Top-level windows have no children; the desktop window no siblings.
  EXPECT_EQ(GetWindow(hwnd(0x30), GW_CHILD), nullptr);
  EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_HWNDNEXT), nullptr);
  // A handle that is not in the scene has no next window, rather than falling back to the first.
  EXPECT_EQ(GetWindow(hwnd(0x99), GW_HWNDNEXT), nullptr);
}

TEST(Win32Windows, AWalkOverRepeatedHandlesEnds) {
  // If the step from a handle went to its neighbour without regard to repeats, 0x30 → 0x20 → 0x30
  // would go round for ever. The walk must stop after 0x20.
  ScopedScene scene(sceneOf({window(0x30), window(0x20), window(0x30)}));
  EXPECT_EQ(walk(), (std::vector<uint32_t>{0x30, 0x20}));
}

TEST(Win32Windows, HandlesAreComparedByTheirLow32Bits) {
  ScopedScene scene(sceneOf({window(0x80000010, {5, 6, 7, 8})}));
  // The same low 32 bits widened both ways: on a 64-bit build the first has zeros above them, the
  // second ones, because INT32_MIN + 0x10 is negative.
  const HWND widened[] = {
      hwnd(0x80000010),
      reinterpret_cast<HWND>(static_cast<intptr_t>(INT32_MIN + 0x10))};
  for (HWND h : widened) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 5);
    // Top 6 plus height 8.
    EXPECT_EQ(r.bottom, 14);
  }
  EXPECT_EQ(handleOf(GetWindow(GetDesktopWindow(), GW_CHILD)), 0x80000010u);
}

TEST(Win32Windows, TheDesktopWindowsRectangleIsTheDesktopRect) {
  ScopedScene scene(sceneOf({}));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right, 60);
  EXPECT_EQ(r.bottom, 40);
}

TEST(Win32Windows, ClassNameWIsCutAndTerminatedAsUtf16Units) {
  const struct {
    const char* name;  // UTF-8
    int maxCount;
    int result;
    std::vector<uint16_t> written;  // the NUL included; the rest untouched
  } cases[] = {
      {"Notepad", 256, 7, {'N', 'o', 't', 'e', 'p', 'a', 'd', 0}},
      {"Notepad", 4, 3, {'N', 'o', 't', 0}},
      {"Notepad", 1, 0, {0}},
      {"Notepad", 0, 0, {}},
      {"", 256, 0, {0}},
      {"F\xc3\xaanetre", 256, 7, {'F', 0xea, 'n', 'e', 't', 'r', 'e', 0}},
      // A character beyond the basic plane takes two units.
      {"\xe7\xaa\x97\xf0\x9f\xaa\x9f", 256, 3, {0x7a97, 0xd83e, 0xde9f, 0}},
      // The cut counts units, as the platform's does.
      {"\xe7\xaa\x97\xf0\x9f\xaa\x9f", 3, 2, {0x7a97, 0xd83e, 0}},
  };
  for (const auto& c : cases) {
    // The limit of 256 is larger than the buffer of 16, which holds because the longest name here
    // takes 8 units with its NUL.
    ScopedScene scene(sceneOf({window(0x30, {1, 2, 10, 8}, c.name)}));
    WCHAR buffer[16];
    // The filler shows any unit written past the expected ones, including a NUL written when the
    // count is 0.
    for (WCHAR& u : buffer) u = 0x5a5a;
    EXPECT_EQ(GetClassNameW(hwnd(0x30), buffer, c.maxCount), c.result)
        << c.name << " " << c.maxCount;
    for (size_t i = 0; i < 16; ++i) {
      const WCHAR expected = i < c.written.size() ? c.written[i] : 0x5a5a;
      EXPECT_EQ(buffer[i], expected) << c.name << " " << c.maxCount << " " << i;
    }
  }
}

TEST(Win32Windows, ClassNameAWritesLatin1) {
  // U+00EA fits Latin-1 and becomes one byte; U+7A97 does not and becomes a question mark. The
  // result of 4 leaves out the NUL.
  ScopedScene scene(
      sceneOf({window(0x30, {1, 2, 10, 8}, "F\xc3\xaan\xe7\xaa\x97")}));
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(GetClassNameA(hwnd(0x30), buffer, 8), 4);
  EXPECT_EQ(std::string(buffer),
            "F\xea"
            "n?");
}

TEST(Win32Windows, AVanishingWindowIsListedButItsRectAndNameCannotBeRead) {
  Scene s = sceneOf({window(0x30), window(0x20)});
  // The fault goes in before the scene is moved into place.
  s.faults.vanishing.insert(0x30);
  ScopedScene scene(std::move(s));
  EXPECT_EQ(walk(), (std::vector<uint32_t>{0x30, 0x20}));
  // Values no call would give here, to prove that a failed read leaves the caller's buffers as
  // they were.
  RECT r{-7, -7, -7, -7};
  EXPECT_FALSE(GetWindowRect(hwnd(0x30), &r));
  EXPECT_EQ(r.left, -7);
  EXPECT_EQ(r.bottom, -7);
  WCHAR wide[4] = {9, 9, 9, 9};
  EXPECT_EQ(GetClassNameW(hwnd(0x30), wide, 4), 0);
  EXPECT_EQ(wide[0], 9);
  char narrow[4] = {9, 9, 9, 9};
  EXPECT_EQ(GetClassNameA(hwnd(0x30), narrow, 4), 0);
  EXPECT_EQ(narrow[0], 9);
  // The fault belongs to one handle; its neighbour still answers.
  EXPECT_TRUE(GetWindowRect(hwnd(0x20), &r));
}

TEST(Win32Windows, ExtendedStyleIsStoredAndThePreviousOneReturned) {
  Window w = window(0x30);
  w.exStyle = 0x8;
  ScopedScene scene(sceneOf({w}));
  EXPECT_EQ(GetWindowLongA(hwnd(0x30), GWL_EXSTYLE), 0x8);
  EXPECT_EQ(SetWindowLongA(hwnd(0x30), GWL_EXSTYLE, 0x80088), 0x8);
  EXPECT_EQ(GetWindowLongA(hwnd(0x30), GWL_EXSTYLE), 0x80088);
  // Reads the model itself, so a setter and getter that merely agreed with each other would not
  // pass.
  EXPECT_EQ(win32_testing::windowState(0x30)->exStyle, 0x80088u);
  EXPECT_EQ(GetWindowLongA(hwnd(0x99), GWL_EXSTYLE), 0);
  EXPECT_EQ(SetWindowLongA(hwnd(0x99), GWL_EXSTYLE, 1), 0);
}

// A style of 0 and a failure both read as 0; only the failure sets the
// last error, and success leaves it as it was.
TEST(Win32Windows, AFailedStyleReadSetsTheLastError) {
  Window plain = window(0x30);
  ScopedScene scene(sceneOf({plain}));
  // A nonzero value set beforehand shows that success does not clear the error.
  SetLastError(12345);
  EXPECT_EQ(GetWindowLongA(hwnd(0x30), GWL_EXSTYLE), 0);
  EXPECT_EQ(GetLastError(), 12345u);
  // Cleared first, so the code found afterwards must come from the call under test.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongA(hwnd(0x99), GWL_EXSTYLE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  // The window exists here, so it is the index that must be blamed, not the handle.
  EXPECT_EQ(GetWindowLongA(hwnd(0x30), 7), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  Scene failing = sceneOf({plain});
  failing.faults.failing.insert("GetWindowLongA");
  // Installed while the first scene is still alive, so the inner one has to take effect over it.
  ScopedScene faulty(failing);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongA(hwnd(0x30), GWL_EXSTYLE), 0);
  EXPECT_NE(GetLastError(), 0u);
}

TEST(Win32Windows, LayeredAttributesNeedTheLayeredStyle) {
  ScopedScene scene(sceneOf({window(0x30)}));
  // A refused call must also leave no alpha behind, which the next line checks.
  EXPECT_FALSE(SetLayeredWindowAttributes(hwnd(0x30), 0, 100, LWA_ALPHA));
  EXPECT_FALSE(win32_testing::windowState(0x30)->layeredAlpha);

  SetWindowLongA(hwnd(0x30), GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_TRUE(SetLayeredWindowAttributes(hwnd(0x30), 0, 100, LWA_ALPHA));
  EXPECT_EQ(win32_testing::windowState(0x30)->layeredAlpha, 100);
  // Colour keys are not modelled.
  EXPECT_FALSE(
      SetLayeredWindowAttributes(hwnd(0x30), 0, 7, LWA_ALPHA | LWA_COLORKEY));
  // The refused call carried alpha 7; the 100 still there shows it was turned down whole, not half
  // applied.
  EXPECT_EQ(win32_testing::windowState(0x30)->layeredAlpha, 100);
  EXPECT_FALSE(SetLayeredWindowAttributes(hwnd(0x99), 0, 7, LWA_ALPHA));
}

TEST(Win32Windows, AMovedWindowIsReportedAndDrawnWhereItNowStands) {
  Window w = window(0x30, {1, 2, 10, 8});
  w.color = {200, 10, 20};
  ScopedScene scene(sceneOf({w}));
  // The arguments are a position and a size, while the rectangle read back has edges: 30 + 4 = 34
  // and 20 + 3 = 23.
  ASSERT_TRUE(MoveWindow(hwnd(0x30), 30, 20, 4, 3, TRUE));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd(0x30), &r));
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 34);
  EXPECT_EQ(r.bottom, 23);

  uint8_t* data = nullptr;
  // The result is the byte count, four for each pixel of the 64 × 48 screen. The buffer then
  // belongs to the caller, who releases it with free.
  ASSERT_EQ(captureVirtualScreen(&data), 64 * 48 * 4);
  // Rows follow each other without padding, and red is the first byte of a pixel.
  auto red = [&](int x, int y) { return data[(y * 64 + x) * 4]; };
  EXPECT_EQ(red(30, 20), 200);
  EXPECT_EQ(red(33, 22), 200);
  // Right and bottom edges are exclusive: column 33 is the last one drawn.
  EXPECT_EQ(red(34, 22), 0);
  EXPECT_EQ(red(29, 20), 0);
  EXPECT_EQ(red(1, 2), 0);  // where it stood
  std::free(data);

  EXPECT_FALSE(MoveWindow(hwnd(0x99), 0, 0, 1, 1, TRUE));
}

}  // namespace
