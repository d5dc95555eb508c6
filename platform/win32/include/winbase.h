// kernel32 calls.
#pragma once

#include "windef.h"

extern "C" {

// With a null name, the handle of the process's own executable.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

// Case-insensitive comparison of two NUL-terminated strings: negative, 0 or
// positive as lpString1 sorts before, with or after lpString2.
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

}  // extern "C"
