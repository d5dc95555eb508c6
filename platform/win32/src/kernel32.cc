// kernel32: module handles, string comparison, the last error and UTF-8
// conversion. Global memory is in global_memory.cc.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "desktop/desktop.h"
#include "unicode.h"
#include "windows.h"

namespace {
// Stands for the image of the process's executable.
struct ExecutableImage {
  // Never read: GetModuleHandleA hands out the object's address and nothing else.
  int unused;
} executable;
// One value per thread, so a failure on one thread doesn't overwrite the code another is about to
// read.
thread_local DWORD lastError = 0;

// The system's text for the codes the stand-in sets, as the platform words
// them. A missing display says why there is none: the scene file's error.
std::string systemMessage(DWORD code) {
  switch (code) {
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this "
             "command.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER:
      return "The data area passed to a system call is too small.";
    case ERROR_NOT_LOCKED:
      return "The segment is already unlocked.";
    case ERROR_INVALID_FLAGS:
      return "Invalid flags.";
    case ERROR_DEVICE_NOT_AVAILABLE: {
      // With a source in place the text is that source's last failure; without one it is the
      // reason there is none. Either may be empty and then falls back to the general sentence.
      if (desktop::currentSource() != nullptr) {
        const std::string& failure = desktop::lastSourceFailure();
        return failure.empty() ? "The device is not ready for use." : failure;
      }
      const std::string& why = desktop::currentSourceError();
      return why.empty() ? "The device is not ready for use."
                         : "No display: " + why;
    }
    // An empty text marks an unknown code, which FormatMessageA turns into ERROR_MR_MID_NOT_FOUND.
    default:
      return {};
  }
}
}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

// Accepts exactly one pair of flags, so a request to allocate the buffer is refused. Failures
// return 0 with the reason in the last error.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID /*lpSource*/,
                            DWORD dwMessageId, DWORD /*dwLanguageId*/,
                            LPSTR lpBuffer, DWORD nSize,
                            va_list* /*Arguments*/) {
  if (dwFlags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) ||
      lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text = systemMessage(dwMessageId);
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  text += "\r\n";
  // The size leaves out the terminator, so the buffer must be larger than the text: "Invalid
  // flags." with its line end is 16 characters and needs an nSize of at least 17.
  if (text.size() >= nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// With cchWideChar 0 nothing is written and the result is the number of units needed; a caller can
// size its buffer that way and call again. Malformed input doesn't fail: decodeUtf8 turns it into
// U+FFFD.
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
  // -1 is the one negative length allowed and means NUL-terminated text. A null output pointer is
  // accepted only when counting.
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
  // decodeUtf8 consumes at least one byte, so the loop ends for malformed text too.
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    i += win32::decodeUtf8(s, i, n, &cp);
    const int needed = cp > 0xFFFF ? 2 : 1;
    if (cchWideChar != 0) {
      // Checked before either unit is stored, so a surrogate pair is never split at the end of the
      // buffer. Units already written stay there when the call fails.
      if (units + needed > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      // U+1F600 less 0x10000 is 0xF600: its high ten bits 0x3D give 0xD83D, its low ten bits 0x200
      // give 0xDE00.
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
    // The count is kept in 64 bits so that it can pass the range of the int result and be caught
    // here.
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

// Both strings must be non-null and NUL-terminated. The result is the difference of the first
// unlike lowercased bytes, not just -1 or 1: "abF" against "ABc" gives 3. The casts matter because
// tolower is undefined for negative char values other than EOF.
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

}  // extern "C"
