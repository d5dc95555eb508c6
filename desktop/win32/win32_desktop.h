// What the Windows backend reads from the system, in the seam's records:
// the monitors, the top-level windows and the screen's pixels.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "../backend.h"

namespace ombrix {
namespace win32 {

// A RECT's edges as a rectangle.
inline Rect fromRect(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// UTF-16 to UTF-8.
std::string utf8(const wchar_t* text, int length);

// Every monitor, in EnumDisplayMonitors' order.
std::vector<Monitor> listMonitors();

// The top-level windows, topmost first.
std::vector<WindowInfo> listWindows(const WindowQuery& query);

// The top-level window `handle`, hidden or not.
std::optional<WindowInfo> findWindow(uint32_t handle);

// Reads `target` from the screen into *image; a window target through
// captureWindow.
bool captureScreen(const CaptureTarget& target, Image* image, Failure* failure);

// Reads the window `handle` shows of itself into *image, as if nothing
// covered it: its frame as the list gives it (the desktop window manager's
// extended frame bounds), which is also the image's `bounds`.
bool captureWindow(uint32_t handle, Image* image, Failure* failure);

// The handle's window: the 32 bits sign-extended, as 64-bit Windows does.
HWND toHwnd(uint32_t handle);

// The bounds a user sees: DWMWA_EXTENDED_FRAME_BOUNDS, else GetWindowRect;
// nullopt for a window gone.
std::optional<Rect> visibleBounds(HWND hwnd);

// "CALL failed (error N)", N the thread's last error.
std::string lastError(const char* call);

// A top-down 32-bit DIB section of `width` x `height` for `dc`, *bits its
// pixels; null (with the thread's last error) when it cannot be made.
HBITMAP createTopDownDib(HDC dc, int32_t width, int32_t height, void** bits);

// Copies `width` x `height` pixels of blue, green, red, x rows `source`
// (sourceStride bytes apart) into red, green, blue, 255 rows at `target`.
void copyOpaque(const uint8_t* source, size_t sourceStride, uint8_t* target,
                size_t targetStride, int32_t width, int32_t height);

}  // namespace win32
}  // namespace ombrix
