#include "node_api_host.h"

#include <windows.h>

#include <string>
#include <vector>

#include "../errors.h"
#include "delay_imports.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

#if defined(__MINGW32__)
// The table dlltool made of the Node-API imports (libnode_api_delay.a's):
// GNU ld leaves the image's delay-import directory empty, so it is found by
// its name.
extern "C" const IMAGE_DELAYLOAD_DESCRIPTOR nodeApiImports __asm__(
    "__DELAY_IMPORT_DESCRIPTOR_libnode_api_delay_a");
#endif

namespace ombrix {
namespace win32 {
namespace {

// The module's table of imports from "node.exe", or null.
const IMAGE_DELAYLOAD_DESCRIPTOR* nodeApiImportTable() {
#if defined(__MINGW32__)
  return &nodeApiImports;
#else
  // Microsoft's linker lists the tables in the delay-import directory.
  const auto* base = reinterpret_cast<const BYTE*>(&__ImageBase);
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (directory.VirtualAddress == 0) return nullptr;
  for (const auto* table = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(
           base + directory.VirtualAddress);
       table->DllNameRVA != 0; ++table) {
    const char* dll = reinterpret_cast<const char*>(base + table->DllNameRVA);
    if (lstrcmpiA(dll, "node.exe") == 0) return table;
  }
  return nullptr;
#endif
}

}  // namespace

void requireHostNodeApi(Napi::Env env) {
  const IMAGE_DELAYLOAD_DESCRIPTOR* table = nodeApiImportTable();
  if (table == nullptr) return;
  const std::vector<std::string> missing =
      missingDelayImports(*table, reinterpret_cast<HMODULE>(&__ImageBase),
                          GetModuleHandleW(nullptr));
  if (missing.empty()) return;
  std::string names;
  for (const std::string& name : missing) {
    names += (names.empty() ? "" : ", ") + name;
  }
  throw codedError(env, Failure{"ERR_UNSUPPORTED",
                                "the host executable lacks Node-API functions "
                                "this module calls: " +
                                    names});
}

}  // namespace win32
}  // namespace ombrix
