/*
 * Makes plain coloured windows and waits until they are really on the screen. Painting happens
 * only while messages are dispatched, so waitForPixel() pumps them between its looks at the
 * screen.
 */
#include "test_windows.h"

HWND makeWindow(const WindowSpec& spec) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  // DefWindowProcW erases with this brush, which is what colours the window. Once registered, the
  // class owns it.
  wc.hbrBackground = CreateSolidBrush(spec.color);
  wc.lpszClassName = spec.className.c_str();
  // The class stays registered, so a second window with the same class name fails here.
  if (!RegisterClassExW(&wc)) return nullptr;
  HWND window =
      CreateWindowExW(spec.exStyle, spec.className.c_str(), spec.title.c_str(),
                      spec.style & ~WS_VISIBLE, spec.x, spec.y, spec.width,
                      spec.height, nullptr, nullptr, wc.hInstance, nullptr);
  // Shown without activation, a popup stays out of the window manager's
  // hands (Wine maps it unmanaged), so nothing moves it onto the screen.
  if (window && (spec.style & WS_VISIBLE)) {
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
  }
  return window;
}

void pumpMessages(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  // Runs at least once, even for 0 ms.
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  } while (GetTickCount64() < end);
}

bool waitForPixel(int x, int y, COLORREF color, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  HDC screen = GetDC(nullptr);
  bool shown = false;
  while (!shown && GetTickCount64() < end) {
    pumpMessages(20);
    shown = GetPixel(screen, x, y) == color;
  }
  ReleaseDC(nullptr, screen);
  return shown;
}
