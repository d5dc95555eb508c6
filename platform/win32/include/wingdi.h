// gdi32 calls: device contexts, bitmaps, bit-block transfers and
// device-independent bits.
#pragma once

#include "windef.h"

// Declares the steps of copying screen pixels into memory: a memory device context and a bitmap
// compatible with the source, SelectObject to join them, BitBlt to fill the bitmap, and GetDIBits
// to read its rows in the layout a BITMAPINFO describes.
#define SRCCOPY 0x00CC0020
#define CAPTUREBLT 0x40000000
#define BI_RGB 0
#define DIB_RGB_COLORS 0

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // bytes per row, a multiple of 2
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

extern "C" {

HDC WINAPI CreateCompatibleDC(HDC hdc);
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Returns the object selected before; keep it to select back before the bitmap or context is
// deleted.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1,
                   int y1, DWORD rop);
int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv);
// The bitmap must not be selected into a device context during this call.
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines,
                     LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
BOOL WINAPI DeleteDC(HDC hdc);
BOOL WINAPI DeleteObject(HGDIOBJ ho);

}  // extern "C"

// Replaces every later token GetObject, class members of that name included.
#define GetObject GetObjectA
