// Captures: the area BitBlt from the screen's device context into a
// top-down 32-bit DIB section, then red, green, blue, alpha, with alpha 0
// where no monitor shows the pixel.
#include <algorithm>
#include <cstring>

#include "dpi_awareness.h"
#include "win32_desktop.h"
#include "win32_handles.h"

namespace ombrix {
namespace win32 {

// Call it right after the failure: a later API call may replace the thread's error code. In a
// return statement it runs before the destructors of local handles.
std::string lastError(const char* call) {
  return std::string(call) + " failed (error " +
         std::to_string(GetLastError()) + ")";
}

// Swaps blue and red and forces alpha to 255, as GDI leaves no dependable alpha in the fourth
// byte: 10 20 30 00 becomes 30 20 10 FF. Strides are in bytes.
void copyOpaque(const uint8_t* source, size_t sourceStride, uint8_t* target,
                size_t targetStride, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = source + static_cast<size_t>(y) * sourceStride;
    uint8_t* out = target + static_cast<size_t>(y) * targetStride;
    for (int32_t x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
}

// The caller owns the bitmap, and *bits points into its memory, valid only while the bitmap lives.
// At 32 bits a row takes exactly width * 4 bytes, with no padding.
HBITMAP createTopDownDib(HDC dc, int32_t width, int32_t height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  *bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
  if (bitmap != nullptr && *bits == nullptr) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

bool captureScreen(const CaptureTarget& target, Image* image,
                   Failure* failure) {
  // Comes before the monitors and metrics are read, so that they and BitBlt's coordinates are all
  // in physical pixels.
  PerMonitorDpiScope aware;
  const std::vector<Monitor> monitors = listMonitors();
  if (monitors.empty()) {
    return fail(failure, "ERR_NO_DISPLAY", "no monitor is attached");
  }
  const Rect screen{GetSystemMetrics(SM_XVIRTUALSCREEN),
                    GetSystemMetrics(SM_YVIRTUALSCREEN),
                    GetSystemMetrics(SM_CXVIRTUALSCREEN),
                    GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  Rect area;
  switch (target.kind) {
    case CaptureTarget::Kind::kScreen:
      area = screen;
      break;
    case CaptureTarget::Kind::kMonitor: {
      auto it = std::find_if(
          monitors.begin(), monitors.end(),
          [&](const Monitor& m) { return m.id == target.monitor; });
      if (it == monitors.end()) {
        return fail(failure, "ERR_OUT_OF_BOUNDS",
                    "no monitor has the id \"" + target.monitor + "\"");
      }
      area = it->bounds;
      break;
    }
    case CaptureTarget::Kind::kRegion:
      area = target.region;
      break;
    // A window takes its own path: none of the checks below apply to it.
    case CaptureTarget::Kind::kWindow:
      return captureWindow(target.window, image, failure);
  }
  // The parts of the area that monitors show, and the largest scale among them: an area across
  // monitors at 1 and 1.5 gets 1.5.
  std::vector<Rect> shown;
  double scale = 0;
  for (const Monitor& m : monitors) {
    const Rect part = intersect(m.bounds, area);
    if (part.width == 0) continue;
    shown.push_back(part);
    scale = std::max(scale, m.scale);
  }
  if (shown.empty()) {
    return fail(failure, "ERR_OUT_OF_BOUNDS", "the area meets no monitor");
  }
  // Widened before multiplying, since 65536 by 65536 does not fit in 32 bits. Checked before the
  // bitmap is allocated.
  if (int64_t{area.width} * area.height > kMaxPixels) {
    return fail(failure, "ERR_OUT_OF_BOUNDS",
                "the area is larger than a capture can be (2^28 pixels)");
  }

  ScreenDc screenDc;
  if (screenDc.get() == nullptr) {
    return fail(failure, "ERR_NO_DISPLAY", lastError("GetDC"));
  }
  MemoryDc memoryDc(screenDc.get());
  if (memoryDc.get() == nullptr) {
    return fail(failure, "ERR_NO_DISPLAY", lastError("CreateCompatibleDC"));
  }
  void* bits = nullptr;
  GdiObject bitmap(
      createTopDownDib(screenDc.get(), area.width, area.height, &bits));
  if (bitmap.get() == nullptr) {
    return fail(failure, "ERR_OUT_OF_MEMORY", lastError("CreateDIBSection"));
  }
  {
    // Scoped so that the selection ends before the bitmap is destroyed: GDI does not delete a
    // bitmap still selected into a device context.
    Selection selected(memoryDc.get(), bitmap.get());
    if (!selected.ok()) {
      return fail(failure, "ERR_NO_DISPLAY", lastError("SelectObject"));
    }
    // The source origin is in virtual-screen coordinates, negative left of or above the primary
    // monitor. CAPTUREBLT includes layered windows.
    if (!BitBlt(memoryDc.get(), 0, 0, area.width, area.height, screenDc.get(),
                area.x, area.y, SRCCOPY | CAPTUREBLT)) {
      return fail(failure, "ERR_NO_DISPLAY", lastError("BitBlt"));
    }
  }
  // GDI may batch its calls, so they are flushed before the bitmap's memory is read directly.
  GdiFlush();

  if (!allocateImage(area, scale > 0 ? scale : 1, image, failure)) {
    return false;
  }
  // Blue, green, red, x inside the monitors; transparent black elsewhere.
  const auto* source = static_cast<const uint8_t*>(bits);
  const size_t stride = image->stride;
  // One offset and stride serve both buffers, so image->stride must equal the bitmap's row size,
  // area.width * 4. With area.x at -100, a part starting at x 0 begins 400 bytes into its row.
  for (const Rect& r : shown) {
    const size_t offset = static_cast<size_t>(r.y - area.y) * stride +
                          static_cast<size_t>(r.x - area.x) * 4;
    copyOpaque(source + offset, stride, image->pixels + offset, stride, r.width,
               r.height);
  }
  return true;
}

}  // namespace win32
}  // namespace ombrix
