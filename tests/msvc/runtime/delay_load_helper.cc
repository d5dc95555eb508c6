// The delay-load helper lld-link's stubs call on an import's first use:
// loads the import's library once, finds the import in it, writes its
// address into the module's table and returns it. The module's notify hook
// (__pfnDliNotifyHook2) is asked first at each step and its answer used;
// where the library or the import cannot be had, the failure hook, and
// then the exception a Visual Studio build raises (ERROR_MOD_NOT_FOUND or
// ERROR_PROC_NOT_FOUND in the Visual C++ facility).
#include <windows.h>

#include <delayimp.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

// Null unless the module defines a failure hook of its own.
extern "C" const PfnDliHook __pfnDliFailureHook2 = nullptr;

namespace {

template <typename T>
T* atRva(DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

FARPROC notify(PfnDliHook hook, unsigned event, DelayLoadInfo* info) {
  return hook != nullptr ? hook(event, info) : nullptr;
}

void raiseFailure(DWORD error, DelayLoadInfo* info) {
  info->dwLastError = error;
  ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
  RaiseException(MAKE_HRESULT(SEVERITY_ERROR, 0x6d, error), 0, 1, &argument);
}

}  // namespace

extern "C" FARPROC WINAPI
__delayLoadHelper2(PCIMAGE_DELAYLOAD_DESCRIPTOR descriptor, FARPROC* slot) {
  auto* module = atRva<HMODULE>(descriptor->ModuleHandleRVA);
  auto* table = atRva<IMAGE_THUNK_DATA>(descriptor->ImportAddressTableRVA);
  auto* names = atRva<IMAGE_THUNK_DATA>(descriptor->ImportNameTableRVA);
  const IMAGE_THUNK_DATA& entry =
      names[reinterpret_cast<IMAGE_THUNK_DATA*>(slot) - table];

  DelayLoadInfo info = {};
  info.cb = sizeof info;
  info.pidd = descriptor;
  info.ppfn = slot;
  info.szDll = atRva<const char>(descriptor->DllNameRVA);
  info.dlp.fImportByName = !IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal);
  if (info.dlp.fImportByName) {
    info.dlp.szProcName = reinterpret_cast<LPCSTR>(
        atRva<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(entry.u1.AddressOfData))
            ->Name);
  } else {
    info.dlp.dwOrdinal = static_cast<DWORD>(IMAGE_ORDINAL(entry.u1.Ordinal));
  }
  info.hmodCur = *module;

  FARPROC function = notify(__pfnDliNotifyHook2, dliStartProcessing, &info);
  if (function == nullptr) {
    if (info.hmodCur == nullptr) {
      info.hmodCur = reinterpret_cast<HMODULE>(
          notify(__pfnDliNotifyHook2, dliNotePreLoadLibrary, &info));
      if (info.hmodCur == nullptr) info.hmodCur = LoadLibraryA(info.szDll);
      if (info.hmodCur == nullptr) {
        info.dwLastError = GetLastError();
        info.hmodCur = reinterpret_cast<HMODULE>(
            notify(__pfnDliFailureHook2, dliFailLoadLib, &info));
        if (info.hmodCur == nullptr) {
          raiseFailure(ERROR_MOD_NOT_FOUND, &info);
          return nullptr;
        }
      }
      InterlockedExchangePointer(reinterpret_cast<void**>(module),
                                 info.hmodCur);
    }
    function = notify(__pfnDliNotifyHook2, dliNotePreGetProcAddress, &info);
    if (function == nullptr) {
      function = GetProcAddress(info.hmodCur,
                                info.dlp.fImportByName
                                    ? info.dlp.szProcName
                                    : MAKEINTRESOURCEA(info.dlp.dwOrdinal));
    }
    if (function == nullptr) {
      info.dwLastError = GetLastError();
      function = notify(__pfnDliFailureHook2, dliFailGetProc, &info);
      if (function == nullptr) {
        raiseFailure(ERROR_PROC_NOT_FOUND, &info);
        return nullptr;
      }
    }
  }
  *slot = function;
  info.pfnCur = function;
  notify(__pfnDliNotifyHook2, dliNoteEndProcessing, &info);
  return function;
}
