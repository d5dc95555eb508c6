// user32 over the desktop source: system metrics and screen device
// contexts.
#include "desktop/source.h"
#include "faults.h"
#include "gdi_objects.h"

extern "C" {

int WINAPI GetSystemMetrics(int nIndex) {
  desktop::Source* source = desktop::currentSource();
  if (source == nullptr) return 0;  // no display: every metric reads as 0
  const std::optional<desktop::Screen> screen = source->screen();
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
  if (source == nullptr || !source->screen()) {
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }
  if (hWnd != nullptr) return nullptr;
  if (win32::injectedFault("GetDC")) return nullptr;
  auto dc = std::make_unique<win32::DeviceContext>();
  dc->screen = true;
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  return win32::registerDC(std::move(dc));
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  std::lock_guard<std::mutex> lock(win32::gdiMutex());
  win32::DeviceContext* dc = win32::lookupDC(hDC);
  if (hWnd != nullptr || dc == nullptr || !dc->screen) return 0;
  win32::unregisterDC(hDC);
  return 1;
}

}  // extern "C"
