#include "whole_file.h"

#include <atomic>
#include <memory>

namespace whole_file {

namespace {

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void appendHex(std::wstring* out, unsigned long value) {
  WCHAR digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = L"0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out->push_back(digits[--n]);
}

// The security descriptor of the file `path` names, or null when it cannot
// be read.
std::unique_ptr<BYTE[]> securityOf(const std::wstring& path) {
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, NULL, 0, &needed);
  if (needed == 0) return nullptr;
  std::unique_ptr<BYTE[]> descriptor(new BYTE[needed]);
  if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION,
                        descriptor.get(), needed, &needed))
    return nullptr;
  return descriptor;
}

}  // namespace

Plan planFor(const std::wstring& path) {
  // Opened for no access at all: only to ask what it is.
  HANDLE file = CreateFileW(path.c_str(), 0, kShareAll, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    // A missing directory, no access, a loop of links: a plain write
    // fails as well.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return Plan::kRefuse;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Plan::kNewFile;
    // A link to nothing: only the write itself makes its target.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Plan::kInPlace
                                                       : Plan::kRefuse;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  const bool onDisk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  if (!onDisk) return Plan::kInPlace;
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Plan::kRefuse;
  // A file the process may not write is not replaced either, whatever its
  // directory allows. Opening it for writing changes nothing.
  HANDLE writable = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (writable == INVALID_HANDLE_VALUE) return Plan::kRefuse;
  CloseHandle(writable);
  // A new file under one name would leave the others with the old contents.
  return info.nNumberOfLinks > 1 ? Plan::kInPlace : Plan::kReplace;
}

std::wstring createFileBeside(const std::wstring& path, bool likeTarget,
                              bool* denied) {
  static std::atomic<unsigned long> calls{0};
  // A file that will replace the target is never more open than the
  // target, even while it is being written.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, FALSE};
  std::unique_ptr<BYTE[]> security;
  if (likeTarget) {
    security = securityOf(path);
    if (!security) {
      *denied = true;
      return std::wstring();
    }
    attributes.lpSecurityDescriptor = security.get();
  }
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring directory =
      slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Short, so that it fits wherever the target's name fits.
    std::wstring name = directory + L".~";
    appendHex(&name, GetCurrentProcessId());
    name += L'-';
    appendHex(&name, calls++);
    name += L".tmp";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0,
                              likeTarget ? &attributes : NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return name;
    }
    // Taken (by a process of an earlier life with our identifier): the next
    // name. Anything else (no directory, no access) will not change.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) *denied = true;
    if (error != ERROR_FILE_EXISTS) break;
  }
  return std::wstring();
}

Replaced replaceWith(Plan plan, const std::wstring& path,
                     const std::wstring& written) {
  if (plan == Plan::kReplace) {
    // No errors ignored: a file that cannot keep all its attributes is
    // written in place instead.
    if (ReplaceFileW(path.c_str(), written.c_str(), NULL, 0, NULL, NULL))
      return Replaced::kDone;
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:  // gone meanwhile: the name is given anew
        break;
      case ERROR_ACCESS_DENIED:              // attributes it cannot take
      case ERROR_UNABLE_TO_REMOVE_REPLACED:  // a directory that refuses
      case ERROR_NOT_SAME_DEVICE:            // a link to another volume
        return Replaced::kCannot;
      default:  // a full disk, say: writing in place would fail as well
        return Replaced::kFailed;
    }
  }
  return MoveFileExW(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)
             ? Replaced::kDone
             : Replaced::kFailed;
}

}  // namespace whole_file
