// A window's own pixels: PrintWindow renders the whole window rectangle
// (GetWindowRect, which on Windows 10 and later counts the invisible resize
// borders) into a top-down 32-bit DIB section, also where other windows
// cover it; the part inside the frame the list gives as `bounds` (the
// desktop window manager's extended frame bounds) becomes the image. Where
// PrintWindow fails, the window's own device context is copied instead,
// which shows only what is not covered.
#include <algorithm>

#include "dpi_awareness.h"
#include "win32_desktop.h"
#include "win32_handles.h"

namespace ombrix {
namespace win32 {
namespace {

bool gone(uint32_t handle, Failure* failure) {
  return fail(failure, "ERR_WINDOW_GONE",
              "no window has the handle " + std::to_string(handle));
}

// Renders `hwnd` (`size` its window rectangle's) into `dc`: PrintWindow,
// else BitBlt from the window's device context.
bool render(HWND hwnd, HDC dc, const Rect& size) {
  if (PrintWindow(hwnd, dc, PW_RENDERFULLCONTENT)) return true;
  WindowDc window(hwnd);
  return window.get() != nullptr &&
         BitBlt(dc, 0, 0, size.width, size.height, window.get(), 0, 0,
                SRCCOPY) != FALSE;
}

// The largest scale of the monitors `area` meets, as a screen capture
// gives; 1 when it meets none.
double scaleOver(const Rect& area) {
  double scale = 0;
  for (const Monitor& m : listMonitors()) {
    if (intersect(m.bounds, area).width > 0) scale = std::max(scale, m.scale);
  }
  return scale > 0 ? scale : 1;
}

}  // namespace

bool captureWindow(uint32_t handle, Image* image, Failure* failure) {
  PerMonitorDpiScope aware;
  const HWND hwnd = toHwnd(handle);
  if (!IsWindow(hwnd)) return gone(handle, failure);
  if (IsIconic(hwnd)) {
    return fail(failure, "ERR_UNSUPPORTED",
                "the window " + std::to_string(handle) +
                    " is minimized: Windows keeps no image of it");
  }
  RECT windowRect{};
  const std::optional<Rect> frame = visibleBounds(hwnd);
  if (!GetWindowRect(hwnd, &windowRect) || !frame) return gone(handle, failure);
  const Rect whole = fromRect(windowRect);
  // The frame lies within the window rectangle; should the manager say
  // otherwise, only what the rectangle holds can be read.
  const Rect shown = intersect(*frame, whole);
  if (shown.width == 0) {
    return fail(failure, "ERR_UNSUPPORTED",
                "the window " + std::to_string(handle) + " has no area");
  }
  if (int64_t{whole.width} * whole.height > kMaxPixels) {
    return fail(failure, "ERR_OUT_OF_BOUNDS",
                "the window is larger than a capture can be (2^28 pixels)");
  }

  MemoryDc memoryDc(nullptr);
  if (memoryDc.get() == nullptr) {
    return fail(failure, "ERR_NO_DISPLAY", lastError("CreateCompatibleDC"));
  }
  void* bits = nullptr;
  GdiObject bitmap(
      createTopDownDib(memoryDc.get(), whole.width, whole.height, &bits));
  if (bitmap.get() == nullptr) {
    return fail(failure, "ERR_OUT_OF_MEMORY", lastError("CreateDIBSection"));
  }
  {
    Selection selected(memoryDc.get(), bitmap.get());
    if (!selected.ok()) {
      return fail(failure, "ERR_NO_DISPLAY", lastError("SelectObject"));
    }
    if (!render(hwnd, memoryDc.get(), whole)) {
      if (!IsWindow(hwnd)) return gone(handle, failure);
      return fail(failure, "ERR_NO_DISPLAY",
                  "the window " + std::to_string(handle) +
                      " could not be read: " + lastError("PrintWindow"));
    }
  }
  GdiFlush();
  // Destroyed while it was drawn: what the bitmap holds is not the window.
  if (!IsWindow(hwnd)) return gone(handle, failure);

  if (!allocateImage(shown, scaleOver(shown), image, failure)) return false;
  const size_t bitmapStride = size_t{4} * static_cast<size_t>(whole.width);
  const auto* source = static_cast<const uint8_t*>(bits) +
                       static_cast<size_t>(shown.y - whole.y) * bitmapStride +
                       static_cast<size_t>(shown.x - whole.x) * 4;
  copyOpaque(source, bitmapStride, image->pixels, image->stride, shown.width,
             shown.height);
  return true;
}

}  // namespace win32
}  // namespace ombrix
