#include "top_level_windows.h"

namespace {

// The class-name buffer: 255 units and the NUL.
constexpr int kClassNameUnits = 256;
// Any unit but NUL: left in place when the query writes nothing.
constexpr WCHAR kUnwritten = 0xffff;

// 32-bit signed arithmetic that wraps as the target's does, without the
// undefined behaviour of signed overflow.
int32_t wrappingSub(LONG a, LONG b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) -
                              static_cast<uint32_t>(b));
}
int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) +
                              static_cast<uint32_t>(b));
}

// The tests in their order, each strict and signed; the first that fails
// rejects the window, so a disabled window is not asked for visibility.
bool isListed(HWND window, int32_t left, int32_t top, int32_t width,
              int32_t height, const RECT& desktopRect) {
  return IsWindowEnabled(window) && IsWindowVisible(window) && width > 0 &&
         height > 0 && wrappingAdd(left, width) > 0 &&
         wrappingAdd(top, height) > 0 && left < desktopRect.right &&
         top < desktopRect.bottom;
}

}  // namespace

std::vector<WindowBounds> listDesktopWindows() {
  std::vector<WindowBounds> listed;
  HWND desktopWindow = GetDesktopWindow();
  HWND window = GetWindow(desktopWindow, GW_CHILD);
  RECT desktopRect;
  if (!GetWindowRect(desktopWindow, &desktopRect)) return listed;

  for (; window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
    RECT rect;
    if (!GetWindowRect(window, &rect)) continue;
    const int32_t width = wrappingSub(rect.right, rect.left);
    const int32_t height = wrappingSub(rect.bottom, rect.top);
    if (!isListed(window, rect.left, rect.top, width, height, desktopRect)) {
      continue;
    }
    // A failed query writes nothing and returns 0, as a successful one does
    // for an empty name; the first unit tells them apart.
    WCHAR name[kClassNameUnits];
    name[0] = kUnwritten;
    const int units = GetClassNameW(window, name, kClassNameUnits);
    if (units < 0 || units >= kClassNameUnits) continue;
    if (units == 0 && name[0] != 0) continue;
    WindowBounds bounds;
    bounds.top = rect.top;
    bounds.left = rect.left;
    bounds.width = width;
    bounds.height = height;
    // WCHAR holds one UTF-16 unit whatever its width.
    bounds.name.assign(name, name + units);
    listed.push_back(std::move(bounds));
  }
  return listed;
}

HWND windowFromHandle(int32_t handle) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
}

BOOL moveWindow(HWND window, int32_t x, int32_t y, int32_t width,
                int32_t height, bool repaint) {
  return MoveWindow(window, x, y, width, height, repaint ? 1 : 0);
}

void setWindowOpacity(HWND window, int32_t alpha) {
  // 0 is both a style and the failure; only a failure sets the last error.
  SetLastError(0);
  const LONG style = GetWindowLongA(window, GWL_EXSTYLE);
  if (style == 0 && GetLastError() != 0) return;
  SetWindowLongA(window, GWL_EXSTYLE, style | WS_EX_LAYERED | WS_EX_TOOLWINDOW);
  SetLayeredWindowAttributes(window, 0, static_cast<BYTE>(alpha & 0xff),
                             LWA_ALPHA);
}
