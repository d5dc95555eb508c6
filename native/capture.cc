#include "capture.h"

#include <windows.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "capture_blocks.h"

namespace {

// B,G,R,x as a little-endian word becomes R,G,B,255.
inline uint32_t bgrxToRgba(uint32_t p) {
  return (p & 0xff) << 16 | (p & 0xff00) | (p >> 16 & 0xff) | 0xff000000u;
}

// Cloned for AVX2 where the processor has it: the pass then runs at the
// speed of memory. The clones are chosen through an ifunc, which only ELF
// targets have; elsewhere the plain loop is built.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__ELF__)
#define OMBRIX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OMBRIX_VECTOR_CLONES
#endif

OMBRIX_VECTOR_CLONES
void convertRow(uint8_t* row, int32_t width) {
  for (int32_t k = 0; k < width; ++k) {
    uint32_t p;
    std::memcpy(&p, row + 4 * k, 4);
    p = bgrxToRgba(p);
    std::memcpy(row + 4 * k, &p, 4);
  }
}

// Exchanges two distinct rows, converting both.
OMBRIX_VECTOR_CLONES
void swapRows(uint8_t* __restrict top, uint8_t* __restrict bottom,
              int32_t width) {
  for (int32_t k = 0; k < width; ++k) {
    uint32_t t, b;
    std::memcpy(&t, top + 4 * k, 4);
    std::memcpy(&b, bottom + 4 * k, 4);
    t = bgrxToRgba(t);
    b = bgrxToRgba(b);
    std::memcpy(top + 4 * k, &b, 4);
    std::memcpy(bottom + 4 * k, &t, 4);
  }
}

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

void flipBgrxToRgba(uint8_t* pixels, int32_t width, int32_t height,
                    size_t stride) {
  for (int32_t j = 0, i = height - 1; j < i; ++j, --i) {
    swapRows(pixels + static_cast<size_t>(j) * stride,
             pixels + static_cast<size_t>(i) * stride, width);
  }
  if (height % 2 == 1) {
    convertRow(pixels + static_cast<size_t>(height / 2) * stride, width);
  }
}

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
  // documented layout.
  const int64_t stride = int64_t{width} * 4;
  const int64_t size = stride * height;
  if (size > INT32_MAX) return -1;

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
