/*
 * Walks the import table of the running program's own executable image to the named function,
 * saves the address the loader bound there and puts the wrapper in its place. Imports of other
 * loaded modules are untouched.
 */
#include "import_table.h"

#include <windows.h>

#include <cstring>

bool routeImport(const char* dll, const char* name, void* wrapper,
                 void** real) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
           base + dir.VirtualAddress);
       import->Name != 0; ++import) {
    // Nonzero means different; module names compare without regard to case.
    if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), dll)) {
      continue;
    }
    // Two parallel arrays: the first still holds the names, the second the addresses the loader
    // bound, so both advance together.
    auto* names =
        reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* entries =
        reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(
          base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name)) {
        continue;
      }
      DWORD old;
      // The address table may be read-only, so it is opened for this one write and its old
      // protection put back.
      VirtualProtect(&entries->u1.Function, sizeof(void*), PAGE_READWRITE,
                     &old);
      *real = reinterpret_cast<void*>(entries->u1.Function);
      entries->u1.Function = reinterpret_cast<ULONG_PTR>(wrapper);
      VirtualProtect(&entries->u1.Function, sizeof(void*), old, &old);
      return true;
    }
  }
  return false;
}
