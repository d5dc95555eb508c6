#include "gdi_ledger.h"

#include <cstring>

namespace gdi_ledger {

namespace {

SRWLOCK lock = SRWLOCK_INIT;
Counts counts;
std::vector<HGDIOBJ> created;

HDC(WINAPI* realGetDC)(HWND) = nullptr;
int(WINAPI* realReleaseDC)(HWND, HDC) = nullptr;
HDC(WINAPI* realCreateCompatibleDC)(HDC) = nullptr;
BOOL(WINAPI* realDeleteDC)(HDC) = nullptr;
HBITMAP(WINAPI* realCreateCompatibleBitmap)(HDC, int, int) = nullptr;
BOOL(WINAPI* realDeleteObject)(HGDIOBJ) = nullptr;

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
int WINAPI countedReleaseDC(HWND window, HDC dc) {
  const int released = realReleaseDC(window, dc);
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
BOOL WINAPI countedDeleteObject(HGDIOBJ object) {
  const bool bitmap = GetObjectType(object) == OBJ_BITMAP;
  const BOOL deleted = realDeleteObject(object);
  if (deleted && bitmap) record(&Counts::bitmaps, -1, nullptr);
  return deleted;
}

struct Hook {
  const char* name;
  void** real;
  void* wrapper;
};

// Points the import entry named `name` at the wrapper, keeping the real
// address.
bool patch(IMAGE_THUNK_DATA* names, IMAGE_THUNK_DATA* addresses, BYTE* base,
           const Hook& hook) {
  for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
    if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
    auto* byName =
        reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
    if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name)) {
      continue;
    }
    DWORD old;
    VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE,
                   &old);
    *hook.real = reinterpret_cast<void*>(addresses->u1.Function);
    addresses->u1.Function = reinterpret_cast<ULONG_PTR>(hook.wrapper);
    VirtualProtect(&addresses->u1.Function, sizeof(void*), old, &old);
    return true;
  }
  return false;
}

}  // namespace

bool install() {
  const Hook hooks[] = {
      {"GetDC", reinterpret_cast<void**>(&realGetDC),
       reinterpret_cast<void*>(countedGetDC)},
      {"ReleaseDC", reinterpret_cast<void**>(&realReleaseDC),
       reinterpret_cast<void*>(countedReleaseDC)},
      {"CreateCompatibleDC", reinterpret_cast<void**>(&realCreateCompatibleDC),
       reinterpret_cast<void*>(countedCreateCompatibleDC)},
      {"DeleteDC", reinterpret_cast<void**>(&realDeleteDC),
       reinterpret_cast<void*>(countedDeleteDC)},
      {"CreateCompatibleBitmap",
       reinterpret_cast<void**>(&realCreateCompatibleBitmap),
       reinterpret_cast<void*>(countedCreateCompatibleBitmap)},
      {"DeleteObject", reinterpret_cast<void**>(&realDeleteObject),
       reinterpret_cast<void*>(countedDeleteObject)},
  };
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int found = 0;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
           base + dir.VirtualAddress);
       import->Name != 0; ++import) {
    const char* dll = reinterpret_cast<const char*>(base + import->Name);
    if (lstrcmpiA(dll, "user32.dll") != 0 && lstrcmpiA(dll, "gdi32.dll") != 0) {
      continue;
    }
    for (const Hook& hook : hooks) {
      found +=
          patch(reinterpret_cast<IMAGE_THUNK_DATA*>(base +
                                                    import->OriginalFirstThunk),
                reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk),
                base, hook);
    }
  }
  return found == static_cast<int>(sizeof hooks / sizeof hooks[0]);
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
  taken.swap(created);
  ReleaseSRWLockExclusive(&lock);
  return taken;
}

}  // namespace gdi_ledger
