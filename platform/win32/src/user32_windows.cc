// user32 over the desktop model: the window walk, window rectangles, class
// names, extended styles, layered-window opacity and moves. What the calls
// change lives in the scene, so the next walk and the next capture see it.
#include <algorithm>
#include <climits>
#include <string>

#include "desktop/desktop.h"
#include "unicode.h"
#include "windows.h"

namespace {

using desktop::Scene;
using desktop::Window;

// The desktop window's handle. Windows a scene gives no handle get even
// values from 0x10010 up, so they never take it; a scene window given this
// handle explicitly is out of reach of every call.
constexpr uint32_t kDesktopHandle = 0x1000c;

// Handles are compared by their low 32 bits, whatever HWND's width.
uint32_t handleOf(HWND hwnd) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
}

// Handed out sign-extended, as a 64-bit platform hands out 32-bit handles.
HWND hwndOf(uint32_t handle) {
  return reinterpret_cast<HWND>(
      static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

// Runs f(scene) under the desktop's lock. Returns `failed` when there is no
// desktop or the scene's faults make `call` fail.
template <typename R, typename F>
R withScene(const char* call, R failed, F&& f) {
  desktop::Desktop* d = desktop::currentDesktop();
  if (d == nullptr) return failed;
  return d->update([&](Scene& s) -> R {
    if (s.faults.fails(call)) return failed;
    return f(s);
  });
}

// The top-level window `hwnd` names, or null (the desktop window is none).
Window* topLevel(Scene& s, HWND hwnd) {
  const uint32_t h = handleOf(hwnd);
  if (h == 0 || h == kDesktopHandle) return nullptr;
  return desktop::findWindow(s, h);
}

// The first window from position i down that its handle names. Where a
// scene gives several windows one handle, only the one the handle names is
// visited, so the walk ends.
HWND reachableFrom(Scene& s, size_t i) {
  for (; i < s.windows.size(); ++i) {
    Window& w = s.windows[i];
    if (w.handle != kDesktopHandle && desktop::findWindow(s, w.handle) == &w) {
      return hwndOf(w.handle);
    }
  }
  return nullptr;
}

// A window whose rectangle and class name can no longer be read, as when it
// is destroyed during a walk.
bool vanished(const Scene& s, const Window& w) {
  return s.faults.vanishing.count(w.handle) != 0;
}

LONG clampToLong(int64_t v) {
  return static_cast<LONG>(v > INT32_MAX ? INT32_MAX : v);
}

std::u16string utf16Of(const std::string& text) {
  std::u16string units;
  win32::forEachCodePoint(text, [&](uint32_t cp) {
    if (cp < 0x10000) {
      units.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    }
  });
  return units;
}

// The stand-in's ANSI code page is Latin-1; characters beyond it become
// '?', the platform's default character.
std::string ansiOf(const std::string& text) {
  std::string bytes;
  win32::forEachCodePoint(text, [&](uint32_t cp) {
    bytes.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
  });
  return bytes;
}

// The class name the platform reports for a window, or false when it cannot
// be read.
bool className(Scene& s, HWND hwnd, std::string* name) {
  if (handleOf(hwnd) == kDesktopHandle) {
    *name = "#32769";
    return true;
  }
  const Window* w = topLevel(s, hwnd);
  if (w == nullptr || vanished(s, *w)) return false;
  *name = w->className;
  return true;
}

// Copies at most nMaxCount - 1 units and a NUL; returns the units copied.
template <typename Unit, typename String>
int copyCut(const String& from, Unit* to, int nMaxCount) {
  const size_t n = std::min(from.size(), static_cast<size_t>(nMaxCount - 1));
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<Unit>(from[i]);
  to[n] = 0;
  return static_cast<int>(n);
}

}  // namespace

extern "C" {

HWND WINAPI GetDesktopWindow(void) { return hwndOf(kDesktopHandle); }

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  return withScene("GetWindow", HWND{nullptr}, [&](Scene& s) -> HWND {
    if (handleOf(hWnd) == kDesktopHandle) {
      return uCmd == GW_CHILD ? reachableFrom(s, 0) : nullptr;
    }
    // Top-level windows have no children in the model.
    const Window* w = topLevel(s, hWnd);
    if (w == nullptr || uCmd != GW_HWNDNEXT) return nullptr;
    return reachableFrom(s, static_cast<size_t>(w - s.windows.data()) + 1);
  });
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (lpRect == nullptr) return FALSE;
  return withScene("GetWindowRect", FALSE, [&](Scene& s) -> BOOL {
    if (handleOf(hWnd) == kDesktopHandle) {
      *lpRect = {s.desktopLeft, s.desktopTop, s.desktopRight, s.desktopBottom};
      return TRUE;
    }
    const Window* w = topLevel(s, hWnd);
    if (w == nullptr || vanished(s, *w)) return FALSE;
    // Edges beyond LONG's range are held at its end.
    *lpRect = {w->bounds.left, w->bounds.top, clampToLong(w->bounds.right()),
               clampToLong(w->bounds.bottom())};
    return TRUE;
  });
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  return withScene("IsWindowEnabled", FALSE, [&](Scene& s) -> BOOL {
    if (handleOf(hWnd) == kDesktopHandle) return TRUE;
    const Window* w = topLevel(s, hWnd);
    return w != nullptr && w->enabled;
  });
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  return withScene("IsWindowVisible", FALSE, [&](Scene& s) -> BOOL {
    if (handleOf(hWnd) == kDesktopHandle) return TRUE;
    const Window* w = topLevel(s, hWnd);
    return w != nullptr && w->visible;
  });
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  if (lpClassName == nullptr || nMaxCount <= 0) return 0;
  return withScene("GetClassNameA", 0, [&](Scene& s) {
    std::string name;
    if (!className(s, hWnd, &name)) return 0;
    return copyCut(ansiOf(name), lpClassName, nMaxCount);
  });
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  if (lpClassName == nullptr || nMaxCount <= 0) return 0;
  return withScene("GetClassNameW", 0, [&](Scene& s) {
    std::string name;
    if (!className(s, hWnd, &name)) return 0;
    return copyCut(utf16Of(name), lpClassName, nMaxCount);
  });
}

// As on the platform, a failure is 0 with the last error set, and success
// leaves the last error alone (a caller clears it to tell a style of 0).
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
  DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  const LONG style =
      withScene("GetWindowLongA", LONG{0}, [&](Scene& s) -> LONG {
        const Window* w = topLevel(s, hWnd);
        if (w == nullptr) return 0;
        if (nIndex != GWL_EXSTYLE) {
          error = ERROR_INVALID_INDEX;
          return 0;
        }
        error = NO_ERROR;
        return static_cast<LONG>(w->exStyle);
      });
  if (error != NO_ERROR) SetLastError(error);
  return style;
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  return withScene("SetWindowLongA", LONG{0}, [&](Scene& s) -> LONG {
    Window* w = topLevel(s, hWnd);
    if (w == nullptr || nIndex != GWL_EXSTYLE) return 0;
    const LONG previous = static_cast<LONG>(w->exStyle);
    w->exStyle = static_cast<uint32_t>(dwNewLong);
    return previous;
  });
}

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF /*crKey*/,
                                       BYTE bAlpha, DWORD dwFlags) {
  return withScene("SetLayeredWindowAttributes", FALSE, [&](Scene& s) -> BOOL {
    Window* w = topLevel(s, hwnd);
    if (w == nullptr || !(w->exStyle & desktop::kExStyleLayered)) return FALSE;
    if (dwFlags & ~static_cast<DWORD>(LWA_ALPHA)) return FALSE;
    if (dwFlags & LWA_ALPHA) {
      w->layeredAlpha = bAlpha;
    } else {
      w->layeredAlpha.reset();
    }
    return TRUE;
  });
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight,
                       BOOL bRepaint) {
  return withScene("MoveWindow", FALSE, [&](Scene& s) -> BOOL {
    Window* w = topLevel(s, hWnd);
    if (w == nullptr) return FALSE;
    w->bounds = {X, Y, nWidth, nHeight};
    w->lastMoveRepaint = bRepaint;
    return TRUE;
  });
}

}  // extern "C"
