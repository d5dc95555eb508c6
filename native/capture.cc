#include "capture.h"

#include <windows.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "capture_blocks.h"

namespace {

// The device contexts and bitmap of one capture, released in the order the
// platform needs: the screen's context, then the memory context, then the
// bitmap once it is no longer selected into it.
struct CaptureResources {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;

  // Keeps the last error of the call that failed the capture.
  ~CaptureResources() {
    const DWORD error = GetLastError();
    if (screen) ReleaseDC(nullptr, screen);
    if (memory) DeleteDC(memory);
    if (bitmap) DeleteObject(bitmap);
    SetLastError(error);
  }
};

}  // namespace

int32_t captureVirtualScreen(uint8_t** out) {
  SetLastError(NO_ERROR);
  CaptureResources r;
  r.screen = GetDC(nullptr);
  if (!r.screen) return -1;
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) {
    *out = nullptr;
    return 0;
  }
  // A 32-bit DIB whatever the display's depth, so the block always has the
  // documented layout. The stride fits 64 bits, the product may not: the
  // limit is checked by division before multiplying.
  const int64_t stride = int64_t{width} * 4;
  if (stride > INT32_MAX / height) return kCaptureTooLarge;
  const int64_t size = stride * height;

  r.memory = CreateCompatibleDC(r.screen);
  r.bitmap = CreateCompatibleBitmap(r.screen, width, height);
  if (!r.memory || !r.bitmap) return -1;
  if (!SelectObject(r.memory, r.bitmap)) return -1;
  if (!BitBlt(r.memory, 0, 0, width, height, r.screen, left, top, SRCCOPY)) {
    return -1;
  }
  BITMAP bm{};
  if (GetObject(r.bitmap, sizeof bm, &bm) == 0) return -1;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // positive: rows arrive bottom-up
  info.bmiHeader.biPlanes = bm.bmPlanes;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(size);

  uint8_t* block = acquireCaptureBlock(static_cast<size_t>(size));
  if (!block) return -1;
  const int lines =
      GetDIBits(r.memory, r.bitmap, 0, height, block, &info, DIB_RGB_COLORS);
  if (lines != height) {
    releaseCaptureBlock(block, static_cast<size_t>(size));
    return -1;
  }
  flipBgrxToRgba(block, width, height, static_cast<size_t>(stride));
  *out = block;
  return static_cast<int32_t>(size);
}

std::string captureFailureMessage() {
  std::string message = "the screen capture failed";
  const DWORD error = GetLastError();
  if (error == NO_ERROR) return message;
  char text[2048];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, text, sizeof text, nullptr);
  if (length == 0) return message + " (error " + std::to_string(error) + ")";
  std::string reason(text, length);
  while (!reason.empty() &&
         std::isspace(static_cast<unsigned char>(reason.back()))) {
    reason.pop_back();
  }
  return message + ": " + reason;
}
