// Stand-in for the delay-load helper's header: the notification hook that a
// module may install to take part in binding its delay-loaded imports.
#pragma once

#include "windef.h"

typedef struct DelayLoadProc {
  BOOL fImportByName;
  union {
    LPCSTR szProcName;
    DWORD dwOrdinal;
  };
} DelayLoadProc;

typedef struct DelayLoadInfo {
  DWORD cb;
  const void* pidd;
  FARPROC* ppfn;
  LPCSTR szDll;  // name of the library being bound
  DelayLoadProc dlp;
  HMODULE hmodCur;
  FARPROC pfnCur;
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

// The hook the delay-load run time calls; a module defines it to install one.
extern "C" const PfnDliHook __pfnDliNotifyHook2;
