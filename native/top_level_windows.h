// Top-level windows: the walk behind GetDesktopWindowBounds, and moving,
// resizing and fading a window named by its handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One listed window: its rectangle in screen coordinates, reported whole
// (not clipped), and its class name as UTF-16 code units, at most 255.
struct WindowBounds {
  int32_t top = 0;
  int32_t left = 0;
  int32_t width = 0;   // right - left, always > 0
  int32_t height = 0;  // bottom - top, always > 0
  std::u16string name;
};

// Walks the top-level windows from the top of the Z-order down and returns,
// in that order, those that are enabled, visible, of positive size and
// overlap the area from (0, 0) to the desktop window's right and bottom
// edges. A window whose rectangle or class name cannot be read (it has just
// been destroyed) is left out. Empty when the desktop window's rectangle
// cannot be read.
std::vector<WindowBounds> listDesktopWindows();

// The window a JavaScript caller names by the 32 bits of its handle, as the
// platform widens a 32-bit handle: sign-extended.
HWND windowFromHandle(int32_t handle);

// Calls MoveWindow with the same values, repaint as 1 or 0, and returns its
// result: nonzero when the window was moved.
BOOL moveWindow(HWND window, int32_t x, int32_t y, int32_t width,
                int32_t height, bool repaint);

// Makes the window a layered tool window (adding WS_EX_LAYERED and
// WS_EX_TOOLWINDOW to its extended style, on every call, clearing nothing)
// with the constant opacity of alpha's low 8 bits, 0 transparent to 255
// opaque. Reports nothing: a handle that names no window, or a window
// whose style cannot be read, changes nothing.
void setWindowOpacity(HWND window, int32_t alpha);
