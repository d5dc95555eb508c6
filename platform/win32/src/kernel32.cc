// kernel32: module handles, string comparison, the last error and UTF-8
// conversion. Global memory is in global_memory.cc.
#include <cctype>
#include <cstdint>

#include "unicode.h"
#include "windows.h"

namespace {
// Stands for the image of the process's executable.
struct ExecutableImage {
  int unused;
} executable;
thread_local DWORD lastError = 0;
}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags,
                               LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (CodePage != CP_UTF8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  size_t n = static_cast<size_t>(cbMultiByte);
  if (cbMultiByte == -1) {
    n = 0;
    while (s[n] != 0) ++n;
    ++n;  // the terminator is converted too
  }
  int64_t units = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    i += win32::decodeUtf8(s, i, n, &cp);
    const int needed = cp > 0xFFFF ? 2 : 1;
    if (cchWideChar != 0) {
      if (units + needed > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      if (needed == 2) {
        lpWideCharStr[units] =
            static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
        lpWideCharStr[units + 1] =
            static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        lpWideCharStr[units] = static_cast<WCHAR>(cp);
      }
    }
    units += needed;
    if (units > INT32_MAX) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return static_cast<int>(units);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  // Only the executable's own handle is modelled.
  if (lpModuleName != nullptr) return nullptr;
  return reinterpret_cast<HMODULE>(&executable);
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

}  // extern "C"
