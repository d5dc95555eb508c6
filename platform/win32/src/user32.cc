// user32 over the desktop source: system metrics and screen device
// contexts.
//
// A thread that holds a screen device context sees the screen as it was
// when it got the first of them: the metrics it reads and the bitmaps it
// makes compatible with the screen agree with each other until it releases
// the last, even while the display changes size. So the calls of one
// capture see one geometry, and ask the source for it once.
#include <unordered_map>

#include "desktop/source.h"
#include "faults.h"
#include "gdi_objects.h"

namespace {

struct Held {
  int count = 0;
  desktop::Screen screen;
};

// Per thread, its screen device contexts still held. Guarded by
// win32::gdiMutex().
std::unordered_map<std::thread::id, Held>& held() {
  static auto* table = new std::unordered_map<std::thread::id, Held>;
  return *table;
}

// The screen this thread's screen device contexts show, if it holds any.
std::optional<desktop::Screen> shownToThisThread() {
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  auto it = held().find(std::this_thread::get_id());
  if (it == held().end()) return std::nullopt;
  return it->second.screen;
}

}  // namespace

extern "C" {

int WINAPI GetSystemMetrics(int nIndex) {
  desktop::Source* source = desktop::currentSource();
  if (source == nullptr) return 0;  // no display: every metric reads as 0
  std::optional<desktop::Screen> screen = shownToThisThread();
  if (!screen) screen = source->screen();
  if (!screen) return 0;
  switch (nIndex) {
    case SM_XVIRTUALSCREEN:
      return screen->bounds.left;
    case SM_YVIRTUALSCREEN:
      return screen->bounds.top;
    case SM_CXVIRTUALSCREEN:
      return screen->bounds.width;
    case SM_CYVIRTUALSCREEN:
      return screen->bounds.height;
    default:
      return 0;
  }
}

HDC WINAPI GetDC(HWND hWnd) {
  // Only the whole screen's device context is modelled; without a display
  // there is no screen, and the last error's text says why.
  desktop::Source* source = desktop::currentSource();
  std::optional<desktop::Screen> screen = shownToThisThread();
  if (!screen && source != nullptr) screen = source->screen();
  if (source == nullptr || !screen) {
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }
  if (hWnd != nullptr) return nullptr;
  if (win32::injectedFault("GetDC")) return nullptr;
  auto dc = std::make_unique<win32::DeviceContext>();
  dc->screen = true;
  dc->thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  Held& h = held()[dc->thread];
  if (h.count++ == 0) h.screen = *screen;
  dc->shown = h.screen;
  return win32::registerDC(std::move(dc));
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  win32::DeviceContext* dc = win32::lookupDC(hDC);
  if (hWnd != nullptr || dc == nullptr || !dc->screen) return 0;
  auto it = held().find(dc->thread);
  if (it != held().end() && --it->second.count == 0) held().erase(it);
  win32::unregisterDC(hDC);
  return 1;
}

}  // extern "C"
