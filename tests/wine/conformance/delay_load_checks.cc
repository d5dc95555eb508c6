// The delay-load hook, called as the run time calls it and then bound by
// mingw-w64's delay-load helper in a module this program loads.
#include <windows.h>

#include <delayimp.h>

#include "check.h"
#include "delay_load_cases.h"
#include "suites.h"

// What the probe module imports from "node.exe" and "iojs.exe".
extern "C" __declspec(dllexport) int hostAnswer() { return 42; }
extern "C" __declspec(dllexport) int hostOtherAnswer() { return 43; }

void checkDelayLoadHook() {
  check::section("delay-load hook");
  const FARPROC self = reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
  using delay_load_cases::notify;
  for (const char* name : delay_load_cases::kHostNames) {
    CHECK(notify(dliNotePreLoadLibrary, name) == self, name);
  }
  for (const char* name : delay_load_cases::kOtherNames) {
    CHECK(notify(dliNotePreLoadLibrary, name) == nullptr, name);
  }
  for (unsigned event : delay_load_cases::kOtherEvents) {
    CHECK(notify(event, "node.exe") == nullptr, std::to_string(event));
  }

  HMODULE probe = LoadLibraryW(L"delay_load_probe.dll");
  if (!CHECK(probe != nullptr, "the probe module loads")) return;
  using Probe = int (*)();
  auto node = reinterpret_cast<Probe>(
      reinterpret_cast<void*>(GetProcAddress(probe, "probeNodeImport")));
  auto iojs = reinterpret_cast<Probe>(
      reinterpret_cast<void*>(GetProcAddress(probe, "probeIojsImport")));
  if (CHECK(node && iojs)) {
    CHECK_EQ(node(), 42, "node.exe's import bound to this program");
    CHECK_EQ(iojs(), 43, "iojs.exe's import bound to this program");
  }
  CHECK(GetModuleHandleA("node.exe") == nullptr, "no node.exe was loaded");
  FreeLibrary(probe);
}
