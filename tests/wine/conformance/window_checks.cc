// The window walk, moveWindow and setWindowOpacity against user32 itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "check.h"
#include "suites.h"
#include "test_windows.h"
#include "top_level_windows.h"

namespace {

std::u16string units(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

std::wstring wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

// Travels through EnumWindows' LPARAM: the desktop rectangle must be filled before the enumeration
// starts, since the callback tests against it, and the callback appends to the list.
struct Walk {
  RECT desktop;
  std::vector<WindowBounds> listed;
};

// EnumWindows' callback, with the calling convention Win32 calls it with
// (a lambda would convert to it on x86-64 only).
BOOL CALLBACK addIfListed(HWND window, LPARAM param) {
  auto* w = reinterpret_cast<Walk*>(param);
  RECT r;
  GetWindowRect(window, &r);
  const LONG width = r.right - r.left, height = r.bottom - r.top;
  // Right and bottom are exclusive, so a window 200 wide at x -200 has r.right 0 and is left out,
  // while at -199 one column reaches the desktop and it counts.
  if (IsWindowEnabled(window) && IsWindowVisible(window) && width > 0 &&
      height > 0 && r.right > 0 && r.bottom > 0 && r.left < w->desktop.right &&
      r.top < w->desktop.bottom) {
    // 255 units and the terminating NUL fit exactly; n leaves out the NUL, so the name is built
    // from the count.
    WCHAR name[256];
    const int n = GetClassNameW(window, name, 256);
    WindowBounds b;
    b.top = r.top;
    b.left = r.left;
    b.width = width;
    b.height = height;
    b.name = units(std::wstring(name, name + n));
    w->listed.push_back(b);
  }
  // FALSE would end the enumeration, so windows left out return TRUE too.
  return TRUE;
}

// The walk's rules applied independently, over EnumWindows' Z-order.
std::vector<WindowBounds> expectedWalk() {
  Walk walk;
  GetWindowRect(GetDesktopWindow(), &walk.desktop);
  EnumWindows(addIfListed, reinterpret_cast<LPARAM>(&walk));
  return walk.listed;
}

// Returns the first match, the topmost in a list in Z-order, or null. The pointer leads into
// `list`, which must outlive it; checkWindowWalk also relies on that to compare positions.
const WindowBounds* findByClass(const std::vector<WindowBounds>& list,
                                const std::wstring& name) {
  for (const WindowBounds& b : list) {
    if (b.name == units(name)) return &b;
  }
  return nullptr;
}

}  // namespace

void checkWindowWalk() {
  check::section("listDesktopWindows");
  RECT desktop;
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int right = desktop.right, bottom = desktop.bottom;
  const std::wstring longName =
      L"OmbrixLong" + std::wstring(255 - 10, L'x');  // 255 units
  // Edges are tried in pairs one pixel apart. With a desktop 1024 wide, a left edge at 1024 is
  // outside and one at 1023 shows a single column.
  const struct {
    WindowSpec spec;
    bool listed;
  } cases[] = {
      {{L"OmbrixListed", RGB(1, 2, 3), 50, 60, 200, 100}, true},
      {{L"OmbrixHidden", RGB(1, 2, 3), 50, 60, 200, 100, WS_POPUP}, false},
      {{L"OmbrixDisabled", RGB(1, 2, 3), 50, 60, 200, 100,
        WS_POPUP | WS_VISIBLE | WS_DISABLED},
       false},
      {{L"OmbrixZeroWidth", RGB(1, 2, 3), 50, 60, 0, 100}, false},
      {{L"OmbrixZeroHeight", RGB(1, 2, 3), 50, 60, 100, 0}, false},
      {{L"OmbrixRightEdgeAtZero", RGB(1, 2, 3), -200, 60, 200, 100}, false},
      {{L"OmbrixRightEdgeAtOne", RGB(1, 2, 3), -199, 60, 200, 100}, true},
      {{L"OmbrixBottomEdgeAtZero", RGB(1, 2, 3), 60, -100, 200, 100}, false},
      {{L"OmbrixBottomEdgeAtOne", RGB(1, 2, 3), 60, -99, 200, 100}, true},
      {{L"OmbrixLeftAtDesktopRight", RGB(1, 2, 3), right, 60, 50, 50}, false},
      {{L"OmbrixLeftInside", RGB(1, 2, 3), right - 1, 60, 50, 50}, true},
      {{L"OmbrixTopAtDesktopBottom", RGB(1, 2, 3), 60, bottom, 50, 50}, false},
      {{L"OmbrixTopInside", RGB(1, 2, 3), 60, bottom - 1, 50, 50}, true},
      {{L"OmbrixOffDesktop", RGB(1, 2, 3), -5000, -5000, 300, 300}, false},
      {{L"Ombrix\u56FE\u7247\U0001F4F7", RGB(1, 2, 3), 300, 300, 40, 30}, true},
      {{longName, RGB(1, 2, 3), 310, 310, 40, 30}, true},
  };
  std::vector<HWND> made;
  for (const auto& c : cases) {
    HWND w = makeWindow(c.spec);
    CHECK(w != nullptr, "made " + std::string(c.spec.className.begin(),
                                              c.spec.className.end()));
    made.push_back(w);
  }
  pumpMessages(100);

  const std::vector<WindowBounds> walked = listDesktopWindows();
  for (const auto& c : cases) {
    const std::string name(c.spec.className.begin(), c.spec.className.end());
    const WindowBounds* found = findByClass(walked, c.spec.className);
    // A wrong answer is reported and ends the case here; the next line ends those rightly absent,
    // which have no bounds to compare.
    if (!CHECK_EQ(found != nullptr, c.listed, name)) continue;
    if (!found) continue;
    CHECK_EQ(found->left, c.spec.x, name);
    CHECK_EQ(found->top, c.spec.y, name);
    CHECK_EQ(found->width, c.spec.width, name);
    CHECK_EQ(found->height, c.spec.height, name);
  }
  size_t ours = 0;
  for (const WindowBounds& b : walked) {
    ours += b.name.compare(0, 6, u"Ombrix") == 0;
  }
  std::printf("walk: %zu windows listed, %zu of them ours\n", walked.size(),
              ours);
  // The whole list, helper windows of the platform's own included, in
  // Z-order: the last window made is on top, so ours come in reverse.
  const std::vector<WindowBounds> expected = expectedWalk();
  CHECK_EQ(walked.size(), expected.size(), "as many windows as EnumWindows");
  for (size_t i = 0; i < std::min(walked.size(), expected.size()); ++i) {
    const std::string at = "element " + std::to_string(i);
    CHECK_EQ(wide(walked[i].name), wide(expected[i].name), at);
    CHECK_EQ(walked[i].left, expected[i].left, at);
    CHECK_EQ(walked[i].top, expected[i].top, at);
    CHECK_EQ(walked[i].width, expected[i].width, at);
    CHECK_EQ(walked[i].height, expected[i].height, at);
  }
  const WindowBounds* first = findByClass(walked, L"OmbrixListed");
  const WindowBounds* last = findByClass(walked, longName);
  // Both pointers lead into `walked`, so the lower address is the earlier element. longName was
  // made last and OmbrixListed first, hence the long name must come before it.
  CHECK(first && last && last < first, "topmost first");
  for (HWND w : made) DestroyWindow(w);
  pumpMessages(50);
}

void checkMoveWindow() {
  check::section("moveWindow");
  HWND window = makeWindow({L"OmbrixMoved", RGB(90, 90, 90), 20, 20, 50, 50});
  if (!CHECK(window != nullptr)) return;
  // Window handles carry 32 significant bits even in a 64-bit process, so the narrowed value must
  // lead back to the same HWND.
  const auto handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(window));
  CHECK(windowFromHandle(handle) == window, "the handle's 32 bits name it");
  // Corners off the desktop, a single pixel and an empty size. A bare popup has no minimum
  // tracking size, so 1x1 and 0x0 must come back unchanged.
  const struct {
    int x, y, width, height;
    bool repaint;
  } moves[] = {
      {100, 120, 300, 200, true},
      {-40, 35, 80, 60, false},
      {200, -10, 1, 1, true},
      {5, 6, 0, 0, false},
  };
  for (const auto& m : moves) {
    const std::string at = std::to_string(m.x) + "," + std::to_string(m.y) +
                           " " + std::to_string(m.width) + "x" +
                           std::to_string(m.height);
    CHECK(moveWindow(windowFromHandle(handle), m.x, m.y, m.width, m.height,
                     m.repaint) != 0,
          at);
    RECT r;
    GetWindowRect(window, &r);
    CHECK_EQ(r.left, m.x, at);
    CHECK_EQ(r.top, m.y, at);
    CHECK_EQ(r.right - r.left, m.width, at);
    CHECK_EQ(r.bottom - r.top, m.height, at);
  }
  DestroyWindow(window);
  CHECK_EQ(moveWindow(window, 1, 2, 3, 4, true), 0, "a window that is gone");
}

// The refusal of an opacity has to be tested before the first setWindowOpacity, which adds
// WS_EX_LAYERED; from then on the window stays layered through the later cases.
void checkWindowOpacity(const Options& options) {
  check::section("setWindowOpacity");
  // A blue backdrop under a red window; the compositor blends the two.
  HWND backdrop =
      makeWindow({L"OmbrixBackdrop", RGB(0, 0, 255), 380, 280, 140, 120});
  // Bits unrelated to opacity: they end up in `before`, and the style comparison below fails if
  // setting the opacity loses them.
  const DWORD other = WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  HWND window = makeWindow({L"OmbrixFaded", RGB(255, 0, 0), 400, 300, 100, 80,
                            WS_POPUP | WS_VISIBLE, other});
  if (!CHECK(window != nullptr)) return;
  const LONG before = GetWindowLongW(window, GWL_EXSTYLE);
  // What the stand-in models: no opacity before the layered style, and the
  // style write returns the style it replaced.
  CHECK(!SetLayeredWindowAttributes(window, 0, 128, LWA_ALPHA),
        "not layered yet");
  CHECK_EQ(SetWindowLongA(window, GWL_EXSTYLE, before), before);
  // The opacity is the low byte of alpha: -1 is 0xFFFFFFFF and gives 255, 256 is 0x100 and gives
  // 0, 511 is 0x1FF and gives 255.
  const struct {
    int32_t alpha;
    BYTE opacity;
  } cases[] = {{128, 128}, {255, 255}, {-1, 255}, {256, 0}, {511, 255}};
  for (const auto& c : cases) {
    const std::string at = "alpha " + std::to_string(c.alpha);
    setWindowOpacity(window, c.alpha);
    CHECK_EQ(GetWindowLongW(window, GWL_EXSTYLE),
             before | WS_EX_LAYERED | WS_EX_TOOLWINDOW, at);
    BYTE opacity = 0;
    DWORD flags = 0;
    CHECK(GetLayeredWindowAttributes(window, nullptr, &opacity, &flags), at);
    CHECK_EQ(opacity, c.opacity, at);
    CHECK_EQ(flags, DWORD{LWA_ALPHA}, at);
  }
  setWindowOpacity(nullptr, 128);  // names no window: changes nothing

  if (options.compositor) {
    // Half opacity, as the capture sees it.
    setWindowOpacity(window, 128);
    // Red and blue are weighted by 128 and 127 out of 255, with 127 added to round to nearest: red
    // (32640 + 127) / 255 = 128, blue (32385 + 127) / 255 = 127.
    const COLORREF blend =
        RGB((255 * 128 + 127) / 255, 0, (255 * 127 + 127) / 255);
    // The result is not used: this waits for the exact colour, while the checks below allow 2
    // either way, so a compositor that rounds differently costs the full wait and can still pass.
    waitForPixel(450, 340, blend);
    uint8_t* block = nullptr;
    const int32_t size = captureVirtualScreen(&block);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    if (CHECK(size > 0 && block != nullptr)) {
      // Four bytes a pixel, red first, rows without padding. On a screen 1024 wide, (450, 340) is
      // pixel 348610, byte 1394440. Screen coordinates serve as image coordinates while the
      // virtual screen starts at (0, 0).
      const uint8_t* px = block + size_t{4} * (340 * width + 450);
      std::printf("red at opacity 128 over blue, captured: %d,%d,%d\n", px[0],
                  px[1], px[2]);
      CHECK_NEAR(px[0], GetRValue(blend), 2, "blended red");
      CHECK_NEAR(px[1], 0, 2, "blended green");
      CHECK_NEAR(px[2], GetBValue(blend), 2, "blended blue");
    }
    std::free(block);
  }
  DestroyWindow(window);
  DestroyWindow(backdrop);
  pumpMessages(50);
}
