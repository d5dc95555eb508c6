#include "whole_file.h"

#include <objbase.h>

#include <memory>

namespace whole_file {

namespace {

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Appends the `digits` lowest hexadecimal digits of `value`.
void appendHex(std::wstring* out, unsigned long value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out->push_back(L"0123456789abcdef"[(value >> shift) & 0xf]);
}

// A name no one can guess or use up: a new GUID's 128 bits.
bool appendRandomName(std::wstring* out) {
  GUID id;
  if (FAILED(CoCreateGuid(&id))) return false;
  appendHex(out, id.Data1, 8);
  appendHex(out, id.Data2, 4);
  appendHex(out, id.Data3, 4);
  for (BYTE b : id.Data4) appendHex(out, b, 2);
  return true;
}

// The name the open `file` is reached by, every link resolved, into
// `*name`; false when the system cannot name it.
bool finalNameOf(HANDLE file, std::wstring* name) {
  std::wstring buffer(MAX_PATH, L'\0');
  // The name may grow between asking its length and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(
        file, &buffer[0], static_cast<DWORD>(buffer.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      *name = buffer;
      return true;
    }
    buffer.assign(n, L'\0');
  }
  return false;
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

// One look at what `path` names, as planFor; `*unsettled` set when the file
// had no name the system could give: one replaced by another writer after
// it was opened, or one whose last name is gone.
Plan planOnce(const std::wstring& path, std::wstring* target, bool* unsettled) {
  *target = path;
  // Opened for no access at all: only to ask what it is, and its name.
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
  // A new file moved over `path` would replace a link that leads to the
  // file, not the file: the file's own name is what is replaced.
  const bool named = onDisk && known && finalNameOf(file, target);
  CloseHandle(file);
  if (!onDisk) return Plan::kInPlace;
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Plan::kRefuse;
  if (!named) {
    // Unnamed by the system, the file is `path` itself unless a link leads
    // there; only the link's own write reaches what it names.
    *target = path;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      *unsettled = true;
      return Plan::kInPlace;
    }
  }
  // A file with no name left has no place in a directory to take.
  if (info.nNumberOfLinks == 0) {
    *unsettled = true;
    return Plan::kInPlace;
  }
  // A file the process may not write is not replaced either, whatever its
  // directory allows. Opening it for writing changes nothing.
  HANDLE writable = CreateFileW(target->c_str(), GENERIC_WRITE, kShareAll, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (writable == INVALID_HANDLE_VALUE) return Plan::kRefuse;
  CloseHandle(writable);
  // A new file under one name would leave the others with the old contents.
  return info.nNumberOfLinks > 1 ? Plan::kInPlace : Plan::kReplace;
}

}  // namespace

Plan planFor(const std::wstring& path, std::wstring* target) {
  // A file that another writer's replaced between its opening and its
  // naming is looked at again; one that stays unnamed is written in place.
  Plan plan = Plan::kInPlace;
  for (int look = 0; look < 4; ++look) {
    bool unsettled = false;
    plan = planOnce(path, target, &unsettled);
    if (!unsettled) break;
  }
  return plan;
}

bool sameDirectory(const std::wstring& a, const std::wstring& b) {
  const size_t slash = a.find_last_of(L"\\/");
  return slash == b.find_last_of(L"\\/") &&
         (slash == std::wstring::npos || a.compare(0, slash, b, 0, slash) == 0);
}

std::wstring createFileBeside(const std::wstring& target, bool likeTarget,
                              bool* denied) {
  // A file that will replace the target is never more open than the
  // target, even while it is being written.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, FALSE};
  std::unique_ptr<BYTE[]> security;
  if (likeTarget) {
    security = securityOf(target);
    if (!security) {
      *denied = true;
      return std::wstring();
    }
    attributes.lpSecurityDescriptor = security.get();
  }
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring directory = slash == std::wstring::npos
                                     ? std::wstring()
                                     : target.substr(0, slash + 1);
  // A random name is taken only by a file of an earlier draw: a few more
  // draws are plenty.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring name = directory + L".~";
    if (!appendRandomName(&name)) break;
    name += L".tmp";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0,
                              likeTarget ? &attributes : NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return name;
    }
    // Taken: another draw. Anything else (no directory, no access, a
    // directory whose names are too long already) will not change.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_FILENAME_EXCED_RANGE)
      *denied = true;
    if (error != ERROR_FILE_EXISTS) break;
  }
  return std::wstring();
}

Replaced replaceWith(Plan plan, const std::wstring& target,
                     const std::wstring& written) {
  if (plan == Plan::kReplace) {
    // No errors ignored: a file that cannot keep all its attributes is
    // written in place instead.
    if (ReplaceFileW(target.c_str(), written.c_str(), NULL, 0, NULL, NULL))
      return Replaced::kDone;
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:  // gone meanwhile: the name is given anew
        break;
      case ERROR_ACCESS_DENIED:              // attributes it cannot take
      case ERROR_UNABLE_TO_REMOVE_REPLACED:  // a directory that refuses
      case ERROR_NOT_SAME_DEVICE:            // the new file on another volume
        return Replaced::kCannot;
      default:  // a full disk, say: writing in place would fail as well
        return Replaced::kFailed;
    }
  }
  // Only to a free name: whatever took it meanwhile is looked at first.
  if (MoveFileExW(written.c_str(), target.c_str(), 0)) return Replaced::kDone;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
             ? Replaced::kTaken
             : Replaced::kFailed;
}

}  // namespace whole_file
