// user32 calls: system metrics, screen device contexts and windows.
#pragma once

#include "windef.h"

#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79

// GetWindow commands.
#define GW_HWNDNEXT 2
#define GW_CHILD 5

// GetWindowLongA / SetWindowLongA indices.
#define GWL_EXSTYLE (-20)

// Extended window styles.
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_LAYERED 0x00080000L

// SetLayeredWindowAttributes flags.
#define LWA_COLORKEY 0x00000001
#define LWA_ALPHA 0x00000002

extern "C" {

int WINAPI GetSystemMetrics(int nIndex);
// With a null window, the device context of the whole screen.
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);

// Windows. Every call that takes a window fails (returns 0 or null) for a
// handle that names none. Scene faults: a call named in `fail` fails for
// every window; a window in `vanishing` keeps its place in the walk, but
// GetWindowRect and the class-name queries fail for it, writing nothing.

// The desktop window, parent of every top-level window. Its rectangle is
// the scene's desktopRect.
HWND WINAPI GetDesktopWindow(void);
// GW_CHILD of the desktop window: the topmost top-level window.
// GW_HWNDNEXT of a top-level window: the one below it in the Z-order.
// Null where there is none, and for every other command.
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
// Fills *lpRect with the window rectangle in screen coordinates.
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL WINAPI IsWindowEnabled(HWND hWnd);
BOOL WINAPI IsWindowVisible(HWND hWnd);
// Copies the class name, cut to nMaxCount - 1 characters and NUL-terminated,
// and returns the characters copied without the NUL. The A form writes the
// stand-in's ANSI code page, Latin-1, with '?' for what it lacks; the W form
// writes UTF-16 code units. On failure returns 0 and writes nothing.
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
// Only GWL_EXSTYLE is modelled. SetWindowLongA returns the previous value.
// GetWindowLongA fails with 0 and the last error set (a style of 0 leaves
// the last error as it was).
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
// Fails unless the window has WS_EX_LAYERED. LWA_ALPHA sets the window's
// constant opacity; without it the window has none. Colour keys are not
// modelled: LWA_COLORKEY fails.
BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha,
                                       DWORD dwFlags);
// Moves and resizes the window to the given rectangle, as given (sizes of 0
// or less included).
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight,
                       BOOL bRepaint);

}  // extern "C"
