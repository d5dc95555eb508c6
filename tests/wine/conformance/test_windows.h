// Top-level windows of this program's own, of known class, colour, style and
// place, for checks against what the platform reports and shows.
#pragma once

#include <windows.h>

#include <string>

struct WindowSpec {
  std::wstring className;  // one class per window, so checks find it by name
  COLORREF color = RGB(255, 255, 255);
  int x = 0, y = 0, width = 0, height = 0;
  DWORD style = WS_POPUP | WS_VISIBLE;
  DWORD exStyle = 0;
  std::wstring title;  // last, so the checks' positional specs stay as they are
};

// Registers the spec's class (its background brush of the colour, which
// the default window procedure paints) and creates the window on top of
// the Z-order, shown without being activated when the style is visible.
// Null on failure.
HWND makeWindow(const WindowSpec& spec);

// Dispatches this thread's messages for `ms` milliseconds, so windows paint
// and the display catches up.
void pumpMessages(DWORD ms);

// Pumps messages until the screen shows `color` at (x, y), for at most
// `ms` milliseconds; whether it did. Only a wait for the display server:
// the checks that follow look at the pixels themselves.
bool waitForPixel(int x, int y, COLORREF color, DWORD ms = 5000);
