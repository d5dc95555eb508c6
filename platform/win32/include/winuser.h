// user32 calls: system metrics, screen device contexts and windows.
#pragma once

#include "windef.h"

#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79

extern "C" {

int WINAPI GetSystemMetrics(int nIndex);
// With a null window, the device context of the whole screen.
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);

}  // extern "C"
