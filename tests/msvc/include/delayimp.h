// The delay-load helper's interface, as the module uses it and as a Visual
// Studio installation's header declares it: Wine's SDK has no such header.
// The helper itself is tests/msvc/runtime/delay_load_helper.cc.
#pragma once

#include <windows.h>

typedef struct DelayLoadProc {
  BOOL fImportByName;
  union {
    LPCSTR szProcName;
    DWORD dwOrdinal;
  };
} DelayLoadProc;

typedef struct DelayLoadInfo {
  DWORD cb;  // sizeof(DelayLoadInfo)
  PCIMAGE_DELAYLOAD_DESCRIPTOR pidd;
  FARPROC* ppfn;      // the import's slot in the module's table
  LPCSTR szDll;       // the library being bound
  DelayLoadProc dlp;  // the import
  HMODULE hmodCur;    // the library, once loaded
  FARPROC pfnCur;     // the import's address, once found
  DWORD dwLastError;
} DelayLoadInfo, *PDelayLoadInfo;

enum {
  dliStartProcessing,
  dliNotePreLoadLibrary,  // a non-null result is used as the library
  dliNotePreGetProcAddress,
  dliFailLoadLib,
  dliFailGetProc,
  dliNoteEndProcessing,
};

typedef FARPROC(WINAPI* PfnDliHook)(unsigned dliNotify, PDelayLoadInfo pdli);

// Called, where a module defines them, at each step of binding an import,
// and when loading its library or finding it there fails.
extern "C" const PfnDliHook __pfnDliNotifyHook2;
extern "C" const PfnDliHook __pfnDliFailureHook2;
