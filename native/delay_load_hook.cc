// Binds the module's imports from "node.exe" (or "iojs.exe") to whatever
// executable hosts it, so the module loads under a renamed host too.
#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI loadHostExecutable(unsigned event, DelayLoadInfo* info) {
  if (event != dliNotePreLoadLibrary) return nullptr;
  if (lstrcmpiA(info->szDll, "node.exe") != 0 &&
      lstrcmpiA(info->szDll, "iojs.exe") != 0) {
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
}

}  // namespace

// The Windows SDK declares the hook const; older SDKs and mingw-w64 do not.
// Taking the type from the header's own declaration fits each.
extern "C" {
decltype(__pfnDliNotifyHook2) __pfnDliNotifyHook2 = loadHostExecutable;
}
