/*
 * Keeps a running balance of the device contexts and bitmaps the program holds. install() swaps
 * eight import entries for wrappers; each calls the platform's function first and records only a
 * success, so the balance follows what really happened. It begins at zero when install() runs, so
 * that must come before the calls to be counted, and a check compares two live() readings around
 * the work it measures.
 */
#include "gdi_ledger.h"

#include "import_table.h"

namespace gdi_ledger {

namespace {

// Guards both `counts` and `created`. An SRW lock is not recursive: code holding it must not call
// record(), live() or takeCreated().
SRWLOCK lock = SRWLOCK_INIT;
Counts counts;
std::vector<HGDIOBJ> created;

HDC(WINAPI* realGetDC)(HWND) = nullptr;
HDC(WINAPI* realGetWindowDC)(HWND) = nullptr;
int(WINAPI* realReleaseDC)(HWND, HDC) = nullptr;
HDC(WINAPI* realCreateCompatibleDC)(HDC) = nullptr;
BOOL(WINAPI* realDeleteDC)(HDC) = nullptr;
HBITMAP(WINAPI* realCreateCompatibleBitmap)(HDC, int, int) = nullptr;
HBITMAP(WINAPI* realCreateDIBSection)
(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD) = nullptr;
BOOL(WINAPI* realDeleteObject)(HGDIOBJ) = nullptr;

// `field` picks the counter; `made` is null unless the handle is to be listed. CreateCompatibleDC
// passes +1 and its handle, DeleteDC passes -1 and null.
void record(int Counts::*field, int change, HGDIOBJ made) {
  AcquireSRWLockExclusive(&lock);
  counts.*field += change;
  if (made != nullptr) created.push_back(made);
  ReleaseSRWLockExclusive(&lock);
}

HDC WINAPI countedGetDC(HWND window) {
  HDC dc = realGetDC(window);
  if (dc) record(&Counts::screenDcs, 1, nullptr);
  return dc;
}
HDC WINAPI countedGetWindowDC(HWND window) {
  HDC dc = realGetWindowDC(window);
  if (dc) record(&Counts::screenDcs, 1, nullptr);
  return dc;
}
int WINAPI countedReleaseDC(HWND window, HDC dc) {
  const int released = realReleaseDC(window, dc);
  // A release that fails leaves the count up, so the context still shows as held.
  if (released) record(&Counts::screenDcs, -1, nullptr);
  return released;
}
HDC WINAPI countedCreateCompatibleDC(HDC dc) {
  HDC made = realCreateCompatibleDC(dc);
  if (made) record(&Counts::memoryDcs, 1, made);
  return made;
}
BOOL WINAPI countedDeleteDC(HDC dc) {
  const BOOL deleted = realDeleteDC(dc);
  if (deleted) record(&Counts::memoryDcs, -1, nullptr);
  return deleted;
}
HBITMAP WINAPI countedCreateCompatibleBitmap(HDC dc, int width, int height) {
  HBITMAP made = realCreateCompatibleBitmap(dc, width, height);
  if (made) record(&Counts::bitmaps, 1, made);
  return made;
}
HBITMAP WINAPI countedCreateDIBSection(HDC dc, const BITMAPINFO* info,
                                       UINT usage, void** bits, HANDLE section,
                                       DWORD offset) {
  HBITMAP made = realCreateDIBSection(dc, info, usage, bits, section, offset);
  if (made) record(&Counts::bitmaps, 1, made);
  return made;
}
BOOL WINAPI countedDeleteObject(HGDIOBJ object) {
  // Asked before the deletion, since afterwards the handle no longer has a type. DeleteObject also
  // takes brushes, pens and fonts, which must not lower the bitmap count.
  const bool bitmap = GetObjectType(object) == OBJ_BITMAP;
  const BOOL deleted = realDeleteObject(object);
  if (deleted && bitmap) record(&Counts::bitmaps, -1, nullptr);
  return deleted;
}

struct Hook {
  const char* dll;
  const char* name;
  void** real;
  void* wrapper;
};

}  // namespace

bool install() {
  const Hook hooks[] = {
      {"user32.dll", "GetDC", reinterpret_cast<void**>(&realGetDC),
       reinterpret_cast<void*>(countedGetDC)},
      {"user32.dll", "GetWindowDC", reinterpret_cast<void**>(&realGetWindowDC),
       reinterpret_cast<void*>(countedGetWindowDC)},
      {"user32.dll", "ReleaseDC", reinterpret_cast<void**>(&realReleaseDC),
       reinterpret_cast<void*>(countedReleaseDC)},
      {"gdi32.dll", "CreateCompatibleDC",
       reinterpret_cast<void**>(&realCreateCompatibleDC),
       reinterpret_cast<void*>(countedCreateCompatibleDC)},
      {"gdi32.dll", "DeleteDC", reinterpret_cast<void**>(&realDeleteDC),
       reinterpret_cast<void*>(countedDeleteDC)},
      {"gdi32.dll", "CreateCompatibleBitmap",
       reinterpret_cast<void**>(&realCreateCompatibleBitmap),
       reinterpret_cast<void*>(countedCreateCompatibleBitmap)},
      {"gdi32.dll", "CreateDIBSection",
       reinterpret_cast<void**>(&realCreateDIBSection),
       reinterpret_cast<void*>(countedCreateDIBSection)},
      {"gdi32.dll", "DeleteObject", reinterpret_cast<void**>(&realDeleteObject),
       reinterpret_cast<void*>(countedDeleteObject)},
  };
  bool all = true;
  for (const Hook& hook : hooks) {
    // routeImport stands left of && so that it runs for each hook even after one has failed.
    all = routeImport(hook.dll, hook.name, hook.wrapper, hook.real) && all;
  }
  return all;
}

Counts live() {
  AcquireSRWLockExclusive(&lock);
  const Counts now = counts;
  ReleaseSRWLockExclusive(&lock);
  return now;
}

std::vector<HGDIOBJ> takeCreated() {
  AcquireSRWLockExclusive(&lock);
  std::vector<HGDIOBJ> taken;
  // The swap hands over the list and leaves `created` empty in one hold of the lock, so no handle
  // is lost or reported twice.
  taken.swap(created);
  ReleaseSRWLockExclusive(&lock);
  return taken;
}

}  // namespace gdi_ledger
