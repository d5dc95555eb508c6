// kernel32: module handles, string comparison, the last error and UTF-8
// conversion. Global memory is in global_memory.cc.
#include <cctype>
#include <cstdint>

#include "windows.h"

namespace {
// Stands for the image of the process's executable.
struct ExecutableImage {
  int unused;
} executable;
thread_local DWORD lastError = 0;

// Decodes the UTF-8 sequence at s[i..n) into *cp and returns its length,
// or returns the length of its maximal ill-formed subpart (at least 1) and
// sets *cp to U+FFFD.
size_t decodeUtf8(const unsigned char* s, size_t i, size_t n, uint32_t* cp) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t length;
  uint32_t value;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07;
    if (b == 0xF0) low = 0x90;   // no overlong forms
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  for (size_t k = 1; k < length; ++k) {
    const size_t at = i + k;
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (at >= n || s[at] < lo || s[at] > hi) {
      *cp = 0xFFFD;
      return k;
    }
    value = (value << 6) | (s[at] & 0x3F);
  }
  *cp = value;
  return length;
}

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
    i += decodeUtf8(s, i, n, &cp);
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
