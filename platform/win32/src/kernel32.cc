// kernel32: module handles and string comparison.
#include <cctype>

#include "windows.h"

namespace {
// Stands for the image of the process's executable.
struct ExecutableImage {
  int unused;
} executable;
}  // namespace

extern "C" {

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
