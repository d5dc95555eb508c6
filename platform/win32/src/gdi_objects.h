// The stand-in's GDI objects behind HDC and HBITMAP handles. Handles are the
// objects' addresses; every live object is registered, so a stale or foreign
// handle makes a call fail instead of touching freed memory, and tests can
// count what is still alive.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "windows.h"

namespace win32 {

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;  // 1 (the stock bitmap), 16, 24 or 32
  int widthBytes = 0;    // rows are word-aligned, top row first
  // From calloc: large bitmaps get fresh zero pages, mapped on first use,
  // as a display driver's memory would not cost a pass to clear.
  std::unique_ptr<uint8_t[], void (*)(void*)> bits{nullptr, std::free};
  bool stock = false;
};

struct DeviceContext {
  bool screen = false;  // from GetDC; otherwise a memory device context
  Bitmap* selected = nullptr;
};

// Guards the registry below and the selection state of device contexts.
std::mutex& gdiMutex();

// Registry operations; callers hold gdiMutex().
HDC registerDC(std::unique_ptr<DeviceContext> dc);
DeviceContext* lookupDC(HDC hdc);
std::unique_ptr<DeviceContext> unregisterDC(HDC hdc);

HBITMAP registerBitmap(std::unique_ptr<Bitmap> bitmap);
Bitmap* lookupBitmap(HGDIOBJ h);
std::unique_ptr<Bitmap> unregisterBitmap(HGDIOBJ h);

// Whether a device context has `bitmap` selected.
bool isSelected(const Bitmap* bitmap);

// The 1x1 monochrome bitmap every new memory device context starts with.
Bitmap* stockBitmap();

}  // namespace win32
