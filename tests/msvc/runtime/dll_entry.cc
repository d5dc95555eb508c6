// The DLL's entry: runs the C and C++ static initialisers the compiler puts
// between the .CRT$XIA/XIZ and .CRT$XCA/XCZ markers (the linker sorts the
// sections by the name after '$') when the process attaches, and the
// functions registered with atexit (the static destructors) when it
// detaches.
#include <windows.h>

#include "module_exit.h"

extern "C" {
typedef int(__cdecl* InitFunction)(void);
typedef void(__cdecl* VoidFunction)(void);

#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) InitFunction __xi_a[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) InitFunction __xi_z[] = {nullptr};
__declspec(allocate(".CRT$XCA")) VoidFunction __xc_a[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) VoidFunction __xc_z[] = {nullptr};

// The compiler's floating-point marker, which the C run time defines.
int _fltused = 0;
}

namespace {

bool runInitialisers() {
  if (!initializeModuleExit()) return false;
  for (InitFunction* f = __xi_a; f < __xi_z; ++f) {
    if (*f != nullptr && (*f)() != 0) return false;
  }
  for (VoidFunction* f = __xc_a; f < __xc_z; ++f) {
    if (*f != nullptr) (*f)();
  }
  return true;
}

}  // namespace

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return runInitialisers() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      runModuleExit();
      return TRUE;
    default:
      return TRUE;
  }
}
