// The table is the C run time's (ucrtbase's onexit tables). Kept apart from
// <windows.h>, whose <stdlib.h> declares atexit as the DLL's import.
#include "module_exit.h"

#include <corecrt_startup.h>

namespace {
_onexit_table_t moduleExitTable;
}  // namespace

bool initializeModuleExit() {
  return _initialize_onexit_table(&moduleExitTable) == 0;
}

void runModuleExit() { _execute_onexit_table(&moduleExitTable); }

extern "C" int __cdecl atexit(void(__cdecl* function)(void)) {
  return _register_onexit_function(&moduleExitTable,
                                   reinterpret_cast<_onexit_t>(function));
}
