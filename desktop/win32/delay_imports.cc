/*
 * Walks the delay-import name table of a loaded image and asks the provider for each entry with
 * GetProcAddress, by ordinal or by name, collecting those it does not find.
 */
#include "delay_imports.h"

namespace ombrix {
namespace win32 {

std::vector<std::string> missingDelayImports(
    const IMAGE_DELAYLOAD_DESCRIPTOR& imports, HMODULE image,
    HMODULE provider) {
  const auto* base = reinterpret_cast<const BYTE*>(image);
  std::vector<std::string> missing;
  // Linkers write the table with offsets from the image's base; the old
  // form, with addresses, is not read.
  if (imports.Attributes.RvaBased == 0 || imports.ImportNameTableRVA == 0) {
    return missing;
  }
  const auto* entry = reinterpret_cast<const IMAGE_THUNK_DATA*>(
      base + imports.ImportNameTableRVA);
  // A zero entry ends the table. The name table is walked rather than the address table, whose
  // slots change as calls are resolved.
  for (; entry->u1.AddressOfData != 0; ++entry) {
    if (IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal)) {
      const WORD ordinal = static_cast<WORD>(IMAGE_ORDINAL(entry->u1.Ordinal));
      if (GetProcAddress(provider, MAKEINTRESOURCEA(ordinal)) == nullptr) {
        missing.push_back("#" + std::to_string(ordinal));
      }
      continue;
    }
    // The entry is an offset from the base to a two-byte hint and the name after it.
    const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
        base + entry->u1.AddressOfData);
    const char* name = reinterpret_cast<const char*>(byName->Name);
    if (GetProcAddress(provider, name) == nullptr) missing.push_back(name);
  }
  return missing;
}

}  // namespace win32
}  // namespace ombrix
