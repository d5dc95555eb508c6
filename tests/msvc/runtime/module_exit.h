// The module's own exit table: what atexit registers (the compiler's calls
// for static destructors) runs when the DLL detaches, not at the process's
// exit, as a DLL's must.
#pragma once

bool initializeModuleExit();
void runModuleExit();
