// gdi32 over the desktop source. A screen device context shows what the
// source's screen shows; memory device contexts hold bitmaps at the
// display's depth.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "desktop/source.h"
#include "faults.h"
#include "gdi_objects.h"
#include "pixel_formats.h"
#include "row_copy.h"

using win32::Bitmap;
using win32::DeviceContext;

namespace {

desktop::Source* display() { return desktop::currentSource(); }

// Display calls fail without a desktop, as on a platform without a display,
// and where the scene's faults name them.
bool failing(const char* call) {
  return display() == nullptr || win32::injectedFault(call);
}

// A copy from the screen the display could not make: the device is not
// ready, and the source's reason, if it has one, is the error's text.
BOOL screenUnreadable() {
  SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
  return FALSE;
}

}  // namespace

extern "C" {

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  if (failing("CreateCompatibleDC")) return nullptr;
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  if (hdc != nullptr && win32::lookupDC(hdc) == nullptr) return nullptr;
  auto dc = std::make_unique<DeviceContext>();
  dc->selected = win32::stockBitmap();
  return win32::registerDC(std::move(dc));
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  desktop::Source* d = display();
  if (d == nullptr || failing("CreateCompatibleBitmap")) return nullptr;
  if (cx < 0 || cy < 0) return nullptr;
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  DeviceContext* dc = win32::lookupDC(hdc);
  if (dc == nullptr) return nullptr;
  // A screen device context has the screen's format as it shows it; a
  // memory device context that of its selected bitmap.
  int depth = dc->screen ? dc->shown.bitsPerPixel : dc->selected->bitsPerPixel;
  bool fiveFiveFive =
      dc->screen ? dc->shown.fiveFiveFive : dc->selected->fiveFiveFive;
  // An empty size gives a 1x1 monochrome bitmap, as on the platform.
  if (cx == 0 || cy == 0) {
    cx = cy = 1;
    depth = 1;
  }
  const bool screenFormat = dc->screen && depth == dc->shown.bitsPerPixel;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = cx;
  bitmap->height = cy;
  bitmap->bitsPerPixel = depth;
  bitmap->fiveFiveFive = depth == 16 && fiveFiveFive;
  bitmap->widthBytes = win32::ddbWidthBytes(cx, depth);
  const size_t size = static_cast<size_t>(bitmap->widthBytes) * cy;
  // The screen's own format lives where the display copies it fastest.
  bitmap->bits =
      screenFormat ? d->surfaceMemory(size) : desktop::Source::heapMemory(size);
  if (!bitmap->bits) return nullptr;
  return win32::registerBitmap(std::move(bitmap));
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  if (failing("SelectObject")) return nullptr;
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  DeviceContext* dc = win32::lookupDC(hdc);
  Bitmap* bitmap = win32::lookupBitmap(h);
  if (dc == nullptr || bitmap == nullptr || dc->screen) return nullptr;
  Bitmap* previous = dc->selected;
  dc->selected = bitmap;
  return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1,
                   int y1, DWORD rop) {
  desktop::Source* d = display();
  if (d == nullptr || failing("BitBlt") || rop != SRCCOPY) return FALSE;
  win32::injectedDelay("BitBlt");
  Bitmap* target;
  {
    std::lock_guard<std::mutex> lock(win32::gdiMutex());
    DeviceContext* dst = win32::lookupDC(hdc);
    DeviceContext* src = win32::lookupDC(hdcSrc);
    // Only screen-to-memory copies are modelled.
    if (dst == nullptr || src == nullptr || dst->screen || !src->screen) {
      return FALSE;
    }
    target = dst->selected;
  }
  if (target->stock || cx <= 0 || cy <= 0) return TRUE;
  // Clip the destination to the bitmap.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min<int64_t>(int64_t{x} + cx, target->width);
  const int bottom = std::min<int64_t>(int64_t{y} + cy, target->height);
  if (left >= right || top >= bottom) return TRUE;
  const desktop::Rect area{static_cast<int32_t>(int64_t{x1} + (left - x)),
                           static_cast<int32_t>(int64_t{y1} + (top - y)),
                           right - left, bottom - top};
  // A copy over part of a new bitmap leaves the rest black.
  if (left != 0 || top != 0 || right != target->width ||
      bottom != target->height) {
    target->clearIfBlank();
  }
  target->blank = false;
  uint8_t* origin = target->bits.get() +
                    static_cast<size_t>(top) * target->widthBytes +
                    static_cast<size_t>(left) * target->bitsPerPixel / 8;
  if (target->bitsPerPixel == 32) {
    return d->capture(area, origin, target->widthBytes) ? TRUE
                                                        : screenUnreadable();
  }
  std::vector<uint8_t> frame(static_cast<size_t>(area.width) * area.height * 4);
  if (!d->capture(area, frame.data(), static_cast<size_t>(area.width) * 4)) {
    return screenUnreadable();
  }
  for (int row = 0; row < area.height; ++row) {
    win32::packRow(frame.data() + static_cast<size_t>(row) * area.width * 4,
                   area.width, target->bitsPerPixel,
                   origin + static_cast<size_t>(row) * target->widthBytes,
                   target->fiveFiveFive);
  }
  return TRUE;
}

int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  Bitmap* bitmap = win32::lookupBitmap(h);
  if (bitmap == nullptr) return 0;
  if (pv == nullptr) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bm{};
  bm.bmType = 0;
  bm.bmWidth = bitmap->width;
  bm.bmHeight = bitmap->height;
  bm.bmWidthBytes = bitmap->widthBytes;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = static_cast<WORD>(bitmap->bitsPerPixel);
  bm.bmBits = nullptr;
  std::memcpy(pv, &bm, sizeof bm);
  return sizeof(BITMAP);
}

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines,
                     LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  if (failing("GetDIBits") || lpbmi == nullptr || usage != DIB_RGB_COLORS) {
    return 0;
  }
  // What the copy needs, taken under the lock; the pixels are copied
  // outside it, so that captures on several threads copy at once. The bits
  // stay alive while copied even if the bitmap is deleted meanwhile.
  std::shared_ptr<uint8_t> bits;
  int width, height, bitsPerPixel, widthBytes;
  bool fiveFiveFive;
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  {
    std::lock_guard<std::mutex> lock(win32::gdiMutex());
    Bitmap* bitmap = win32::lookupBitmap(reinterpret_cast<HGDIOBJ>(hbm));
    if (win32::lookupDC(hdc) == nullptr || bitmap == nullptr) return 0;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    if (lpvBits == nullptr) {
      // Only the header is asked for: describe the bitmap.
      h.biWidth = bitmap->width;
      h.biHeight = bitmap->height;
      h.biPlanes = 1;
      h.biBitCount = static_cast<WORD>(bitmap->bitsPerPixel);
      h.biCompression = BI_RGB;
      h.biSizeImage = static_cast<DWORD>(
          win32::dibWidthBytes(bitmap->width, bitmap->bitsPerPixel) *
          bitmap->height);
      return bitmap->height;
    }
    const int dibBits = h.biBitCount;
    if (bitmap->stock || h.biPlanes != 1 || h.biCompression != BI_RGB ||
        (dibBits != 16 && dibBits != 24 && dibBits != 32) ||
        h.biWidth != bitmap->width ||
        (h.biHeight != bitmap->height && h.biHeight != -bitmap->height)) {
      return 0;
    }
    bitmap->clearIfBlank();
    bits = bitmap->bits;
    width = bitmap->width;
    height = bitmap->height;
    bitsPerPixel = bitmap->bitsPerPixel;
    widthBytes = bitmap->widthBytes;
    fiveFiveFive = bitmap->fiveFiveFive;
  }
  const int dibBits = h.biBitCount;
  const bool bottomUp = h.biHeight > 0;
  const int64_t stride = win32::dibWidthBytes(width, dibBits);
  if (start >= static_cast<UINT>(height)) return 0;
  const UINT lines = std::min<UINT>(cLines, static_cast<UINT>(height) - start);
  // Scan line n of the DIB counts from its first row in memory.
  auto* out = static_cast<uint8_t*>(lpvBits);
  if (dibBits == bitsPerPixel && dibBits != 16) {
    // Whole rows as they are: read in the bitmap's order, laid down in the
    // DIB's.
    const int first = bottomUp ? height - static_cast<int>(start + lines)
                               : static_cast<int>(start);
    win32::copyRows(
        bits.get() + static_cast<size_t>(first) * widthBytes,
        static_cast<size_t>(widthBytes),
        bottomUp ? out + static_cast<size_t>(lines - 1) * stride : out,
        bottomUp ? -stride : stride, static_cast<size_t>(width) * (dibBits / 8),
        static_cast<int>(lines));
    return static_cast<int>(lines);
  }
  for (UINT n = 0; n < lines; ++n) {
    const int dibRow = static_cast<int>(start + n);
    const int source = bottomUp ? height - 1 - dibRow : dibRow;
    win32::convertRow(bits.get() + static_cast<size_t>(source) * widthBytes,
                      width, bitsPerPixel, dibBits,
                      out + static_cast<size_t>(n) * stride, fiveFiveFive);
  }
  return static_cast<int>(lines);
}

BOOL WINAPI DeleteDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  DeviceContext* dc = win32::lookupDC(hdc);
  if (dc == nullptr || dc->screen) return FALSE;
  win32::unregisterDC(hdc);
  return TRUE;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  Bitmap* bitmap = win32::lookupBitmap(ho);
  if (bitmap == nullptr || bitmap->stock) return FALSE;
  // The platform refuses to delete a bitmap still selected into a context.
  if (win32::isSelected(bitmap)) return FALSE;
  win32::unregisterBitmap(ho);
  return TRUE;
}

}  // extern "C"
