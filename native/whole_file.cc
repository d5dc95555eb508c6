#include "whole_file.h"

#include <atomic>
#include <memory>

namespace whole_file {

namespace {

// The final path of an open file, or empty when it cannot be read.
std::wstring finalPathOf(HANDLE file) {
  const DWORD needed = GetFinalPathNameByHandleW(
      file, NULL, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (needed == 0) return std::wstring();
  std::unique_ptr<WCHAR[]> name(new WCHAR[needed]);
  const DWORD length = GetFinalPathNameByHandleW(
      file, name.get(), needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return std::wstring();
  return std::wstring(name.get(), length);
}

void appendHex(std::wstring* out, unsigned long value) {
  WCHAR digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = L"0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out->push_back(digits[--n]);
}

}  // namespace

Target resolveTarget(const std::wstring& path) {
  // Another writer may replace the file between opening it and asking for
  // its path, which then has none: ask again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Opened for no access at all: only to ask what the name is.
    HANDLE file = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    // Nothing there yet (or nothing that can be asked about): a new file.
    if (file == INVALID_HANDLE_VALUE) return Target{path, true};
    Target target;
    target.exists = true;
    target.replaceable = GetFileType(file) == FILE_TYPE_DISK;
    target.name = target.replaceable ? finalPathOf(file) : path;
    CloseHandle(file);
    if (!target.name.empty()) return target;
  }
  return Target{path, true};
}

std::wstring createFileBeside(const std::wstring& target) {
  static std::atomic<unsigned long> calls{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::wstring name = target;
    name += L".~";
    appendHex(&name, GetCurrentProcessId());
    name += L'-';
    appendHex(&name, calls++);
    name += L".tmp";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return name;
    }
    // Taken (by a process of an earlier life with our identifier): the next
    // name. Anything else (no directory, no access) will not change.
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return std::wstring();
}

bool replaceWith(const Target& target, const std::wstring& written) {
  if (target.exists) {
    if (ReplaceFileW(
            target.name.c_str(), written.c_str(), NULL,
            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
            NULL, NULL)) {
      return true;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  }
  return MoveFileExW(written.c_str(), target.name.c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace whole_file
