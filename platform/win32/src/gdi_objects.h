// The stand-in's GDI objects behind HDC and HBITMAP handles. Handles are the
// objects' addresses; every live object is registered, so a stale or foreign
// handle makes a call fail instead of touching freed memory, and tests can
// count what is still alive.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/source.h"
#include "windows.h"

namespace win32 {

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;  // 1 (the stock bitmap), 16, 24 or 32
  // 16-bit pixels of 5 bits a channel (a 15-bit display's), not 5-6-5.
  bool fiveFiveFive = false;
  int widthBytes = 0;  // rows are word-aligned, top row first
  // widthBytes × height bytes. A bitmap compatible with the screen keeps
  // them where the desktop source captures fastest (a live display's shared
  // memory); others on the heap.
  std::shared_ptr<uint8_t> bits;
  // A new bitmap reads as black, but its bits are cleared only when first
  // read or partly written: a copy of the whole screen over them would make
  // clearing a wasted pass.
  bool blank = true;
  bool stock = false;

  // Clears the bits if they have not been written yet.
  void clearIfBlank() {
    if (!blank) return;
    std::memset(bits.get(), 0, static_cast<size_t>(widthBytes) * height);
    blank = false;
  }
};

struct DeviceContext {
  bool screen = false;  // from GetDC; otherwise a memory device context
  Bitmap* selected = nullptr;
  // A screen device context: the screen as its thread saw it when it got
  // its first one still held (see GetDC), and that thread.
  desktop::Screen shown;
  std::thread::id thread;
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

// What the registry holds now (takes gdiMutex() itself), for the test view.
struct LiveGdiObjects {
  int screenDeviceContexts = 0;  // from GetDC, not yet released
  int memoryDeviceContexts = 0;  // from CreateCompatibleDC, not yet deleted
  int bitmaps = 0;               // from CreateCompatibleBitmap, not deleted
};
LiveGdiObjects liveGdiObjects();

}  // namespace win32
