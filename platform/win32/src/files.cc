// kernel32 files over the host's file system: file handles for queries and
// for making new files, renaming, deleting. A wide name becomes the host's
// UTF-8 name; a handle is an open descriptor, registered while it lives so
// that a stale handle fails instead of touching another file.
#include <fcntl.h>
#include <linux/limits.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "live_objects.h"
#include "unicode.h"
#include "windows.h"

namespace {

std::mutex handlesLock;
std::set<int> openDescriptors;  // under handlesLock

// Handles are the descriptor plus one, times four, as kernel handles are
// multiples of four and never 0.
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd + 1) * 4);
}

// The descriptor behind a handle this file made and has not closed, or -1.
int descriptorOf(HANDLE h) {
  const intptr_t value = reinterpret_cast<intptr_t>(h);
  if (value <= 0 || value % 4 != 0 || value / 4 - 1 > INT32_MAX) return -1;
  const int fd = static_cast<int>(value / 4 - 1);
  std::lock_guard<std::mutex> lock(handlesLock);
  return openDescriptors.count(fd) != 0 ? fd : -1;
}

HANDLE registered(int fd) {
  std::lock_guard<std::mutex> lock(handlesLock);
  openDescriptors.insert(fd);
  return handleOf(fd);
}

// The Win32 error for the host's errno after a call on a name.
DWORD errorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

template <typename R>
R failWith(DWORD error, R result) {
  SetLastError(error);
  return result;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess,
                          DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (lpFileName == nullptr || lpSecurityAttributes != nullptr ||
      hTemplateFile != nullptr)
    return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const std::string name = win32::utf8FromUtf16(lpFileName);
  if (name.empty()) return failWith(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  int fd;
  if (dwDesiredAccess == 0 && dwCreationDisposition == OPEN_EXISTING) {
    // A handle for queries: nothing is opened for reading or writing, so a
    // FIFO does not wait for its other end.
    fd = open(name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        (S_ISDIR(st.st_mode) &&
         !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))) {
      close(fd);
      return failWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
  } else if (dwDesiredAccess == GENERIC_WRITE &&
             dwCreationDisposition == CREATE_NEW) {
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
  } else {
    return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  return registered(fd);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  const int fd = descriptorOf(hObject);
  if (fd < 0) return failWith(ERROR_INVALID_HANDLE, FALSE);
  {
    std::lock_guard<std::mutex> lock(handlesLock);
    openDescriptors.erase(fd);
  }
  close(fd);
  return TRUE;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
  const int fd = descriptorOf(hFile);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return failWith(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath,
                                       DWORD cchFilePath, DWORD dwFlags) {
  const int fd = descriptorOf(hFile);
  if (fd < 0) return failWith(ERROR_INVALID_HANDLE, DWORD{0});
  if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS))
    return failWith(ERROR_INVALID_PARAMETER, DWORD{0});
  // A file that has lost its last name (replaced or deleted since it was
  // opened) has no path to give.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_nlink == 0)
    return failWith(ERROR_FILE_NOT_FOUND, DWORD{0});
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
    return failWith(ERROR_PATH_NOT_FOUND, DWORD{0});
  const std::wstring path =
      win32::utf16FromUtf8(std::string(target, static_cast<size_t>(n)));
  if (path.size() >= cchFilePath || lpszFilePath == nullptr)
    return static_cast<DWORD>(path.size() + 1);
  path.copy(lpszFilePath, path.size());
  lpszFilePath[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) return failWith(ERROR_INVALID_PARAMETER, FALSE);
  if (unlink(win32::utf8FromUtf16(lpFileName).c_str()) != 0)
    return failWith(errorOf(errno), FALSE);
  return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName,
                        DWORD dwFlags) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr ||
      (dwFlags & ~static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING)))
    return failWith(ERROR_INVALID_PARAMETER, FALSE);
  const std::string from = win32::utf8FromUtf16(lpExistingFileName);
  const std::string to = win32::utf8FromUtf16(lpNewFileName);
  const int done = (dwFlags & MOVEFILE_REPLACE_EXISTING)
                       ? rename(from.c_str(), to.c_str())
                       : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                   RENAME_NOREPLACE);
  if (done != 0) {
    return failWith(
        errno == EEXIST ? DWORD{ERROR_ALREADY_EXISTS} : errorOf(errno), FALSE);
  }
  return TRUE;
}

BOOL WINAPI ReplaceFileW(LPCWSTR lpReplacedFileName,
                         LPCWSTR lpReplacementFileName,
                         LPCWSTR lpBackupFileName, DWORD dwReplaceFlags,
                         LPVOID lpExclude, LPVOID lpReserved) {
  constexpr DWORD kIgnoring =
      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
  if (lpReplacedFileName == nullptr || lpReplacementFileName == nullptr ||
      lpBackupFileName != nullptr || lpExclude != nullptr ||
      lpReserved != nullptr || (dwReplaceFlags & ~kIgnoring) != 0)
    return failWith(ERROR_INVALID_PARAMETER, FALSE);
  const std::string replaced = win32::utf8FromUtf16(lpReplacedFileName);
  const std::string replacement = win32::utf8FromUtf16(lpReplacementFileName);
  struct stat st;
  if (stat(replaced.c_str(), &st) != 0) return failWith(errorOf(errno), FALSE);
  if (!S_ISREG(st.st_mode)) return failWith(ERROR_ACCESS_DENIED, FALSE);
  const bool carried = chmod(replacement.c_str(), st.st_mode & 07777) == 0 &&
                       chown(replacement.c_str(), st.st_uid, st.st_gid) == 0;
  if (!carried && (dwReplaceFlags & kIgnoring) != kIgnoring)
    return failWith(ERROR_ACCESS_DENIED, FALSE);
  if (rename(replacement.c_str(), replaced.c_str()) != 0)
    return failWith(errorOf(errno), FALSE);
  return TRUE;
}

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

}  // extern "C"

namespace win32 {
int liveFileHandleCount() {
  std::lock_guard<std::mutex> lock(handlesLock);
  return static_cast<int>(openDescriptors.size());
}
}  // namespace win32
