// user32 over the desktop model: system metrics and screen device contexts.
#include "desktop/desktop.h"
#include "faults.h"
#include "gdi_objects.h"

extern "C" {

int WINAPI GetSystemMetrics(int nIndex) {
  desktop::Desktop* d = desktop::currentDesktop();
  if (d == nullptr) return 0;  // no display: every metric reads as 0
  return d->read([nIndex](const desktop::Scene& s) {
    switch (nIndex) {
      case SM_XVIRTUALSCREEN:
        return s.screen.left;
      case SM_YVIRTUALSCREEN:
        return s.screen.top;
      case SM_CXVIRTUALSCREEN:
        return s.screen.width;
      case SM_CYVIRTUALSCREEN:
        return s.screen.height;
      default:
        return 0;
    }
  });
}

HDC WINAPI GetDC(HWND hWnd) {
  // Only the whole screen's device context is modelled; without a desktop
  // there is no screen, and the last error's text says why.
  if (desktop::currentDesktop() == nullptr) {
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
