// Counts the device contexts and bitmaps this program takes from user32 and
// gdi32 and gives back, by routing its own imports of those calls through
// counting wrappers (import_table.h). The platform's per-process count,
// GetGuiResources, is a stub in Wine.
#pragma once

#include <windows.h>

#include <vector>

namespace gdi_ledger {

// Rewrites the import entries once; false if one of them was not found.
bool install();

struct Counts {
  int screenDcs = 0;  // GetDC or GetWindowDC without ReleaseDC
  int memoryDcs = 0;  // CreateCompatibleDC without DeleteDC
  int bitmaps = 0;    // CreateCompatibleBitmap or CreateDIBSection without
                      // DeleteObject
};
Counts live();

// The memory device contexts and bitmaps created since the last call,
// cleared by it, so a check can ask the platform whether each is gone.
// (Screen device contexts come from the platform's cache and stay valid
// after ReleaseDC, so only their count tells.)
std::vector<HGDIOBJ> takeCreated();

}  // namespace gdi_ledger
