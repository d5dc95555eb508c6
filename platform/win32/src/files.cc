// kernel32 files over the host's file system: file handles for queries,
// for writing and for making new files, renaming, replacing, deleting. A
// wide name becomes the host's UTF-8 name; a handle is an open descriptor,
// registered while it lives so that a stale handle fails instead of
// touching another file.
#include <fcntl.h>
#include <linux/limits.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "file_security.h"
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
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    default:
      return ERROR_WRITE_FAULT;
  }
}

template <typename R>
R failWith(DWORD error, R result) {
  SetLastError(error);
  return result;
}

// A descriptor closed when it goes; AT_FDCWD (the current directory) is
// never closed.
class Descriptor {
 public:
  explicit Descriptor(int fd = AT_FDCWD) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(AT_FDCWD); }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = AT_FDCWD;
    return fd;
  }

 private:
  int fd_;
};

// A name as a directory and a last component, so that what follows works on
// the directory's descriptor: the name's bytes are used as they are, and no
// path is ever longer than the caller's.
struct Place {
  Descriptor directory;
  std::string leaf;
};

// Splits `name` at its last slash; 0 or the errno of opening the directory.
int place(int base, std::string name, Place* out) {
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    const std::string directory = name.substr(0, slash + 1);
    const int fd =
        openat(base, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    out->directory.reset(fd);
    name.erase(0, slash + 1);
  } else if (base != AT_FDCWD) {
    const int fd = fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    out->directory.reset(fd);
  }
  if (name.empty()) return EISDIR;
  out->leaf = std::move(name);
  return 0;
}

// Follows symbolic links from `name` as opening it would, to the name of
// what it finally names (which need not exist). 0 or an errno; ELOOP after
// 40 links, as the host counts.
int placeFinal(const std::string& name, Place* out) {
  int error = place(AT_FDCWD, name, out);
  for (int links = 0; error == 0; ++links) {
    struct stat st;
    if (fstatat(out->directory.get(), out->leaf.c_str(), &st,
                AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    if (links == 40) return ELOOP;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlinkat(out->directory.get(), out->leaf.c_str(),
                                 &target[0], target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<size_t>(n));
    // A relative target is relative to the link's directory.
    Place next;
    error = place(out->directory.get(), target, &next);
    if (error == 0) {
      // Without a slash the target stays in the link's directory.
      if (next.directory.get() != AT_FDCWD)
        out->directory.reset(next.directory.release());
      out->leaf = std::move(next.leaf);
    }
  }
  return error;
}

// The name under which path calls reach the file open as `fd`, even an
// O_PATH descriptor and at any depth.
std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The value of extended attribute `key` of `name` into `value`: 0, or the
// errno (ENODATA when it has none).
int readAttribute(const std::string& name, const char* key,
                  std::vector<char>* value) {
  for (;;) {
    const ssize_t size = getxattr(name.c_str(), key, nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<size_t>(size));
    const ssize_t n = getxattr(name.c_str(), key, value->data(), value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;  // grew meanwhile: ask again
  }
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the file open as `to` the owner, group, permission bits, access ACL
// and user extended attributes of `from` (open as `fromFd`, with `st` its
// status). 0 when `to` ends exactly as open as `from`; EPERM when something
// cannot be carried (an owner or group the process may not give, an
// attribute it may not read or set), or the errno of a call that failed for
// another reason (a full disk).
int carryAttributes(int fromFd, const struct stat& st, int to) {
  const std::string from = procName(fromFd);
  struct stat now;
  if (fstat(to, &now) != 0) return errno;
  // The owner first: a change of owner clears the set-ID bits.
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
      fchown(to, st.st_uid, st.st_gid) != 0)
    return errno;
  std::vector<char> value;
  int error = readAttribute(from, kAccessAcl, &value);
  if (error == 0) {
    if (fsetxattr(to, kAccessAcl, value.data(), value.size(), 0) != 0)
      return errno;
  } else if (error == ENODATA || error == ENOTSUP) {
    // A new file may have inherited its directory's default ACL.
    if (fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
        errno != ENOTSUP)
      return errno;
  } else {
    return error;
  }
  if (fchmod(to, st.st_mode & 07777) != 0) return errno;

  std::vector<char> names;
  for (;;) {
    const ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno != ENOTSUP) return errno;
      names.clear();
      break;
    }
    names.resize(static_cast<size_t>(size));
    const ssize_t n = listxattr(from.c_str(), names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  for (size_t at = 0; at < names.size();) {
    const std::string key(&names[at]);
    at += key.size() + 1;
    if (key.compare(0, 5, "user.") != 0) continue;
    error = readAttribute(from, key.c_str(), &value);
    if (error == ENODATA) continue;  // removed meanwhile
    if (error != 0) return error;
    if (fsetxattr(to, key.c_str(), value.data(), value.size(), 0) != 0)
      return errno;
  }
  if (fstat(to, &now) != 0) return errno;
  // A set-ID bit the host would not keep, say.
  return now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
                 (now.st_mode & 07777) == (st.st_mode & 07777)
             ? 0
             : EPERM;
}

// Makes the new file open as `fd` no more open than `security` lets anyone
// but its creator reach a file: the creator reads and writes, the file's
// group has the descriptor's group access only when it is the descriptor's
// group and no ACL gives more, everyone else what every class has in
// common. An ACL the directory's default gave the file is dropped.
bool narrowTo(int fd, const win32::FileSecurity& security) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const mode_t m = security.mode;
  mode_t mode = 0600 | ((m >> 6) & (m >> 3) & m & 07);
  if (st.st_gid == security.gid && !security.hasAcl) mode |= m & 070;
  if (fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    return false;
  return fchmod(fd, mode) == 0;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess,
                          DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (lpFileName == nullptr || hTemplateFile != nullptr ||
      (lpSecurityAttributes != nullptr &&
       (dwCreationDisposition != CREATE_NEW ||
        lpSecurityAttributes->nLength != sizeof(SECURITY_ATTRIBUTES))))
    return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  win32::FileSecurity security;
  if (lpSecurityAttributes != nullptr &&
      !win32::readFileSecurity(lpSecurityAttributes->lpSecurityDescriptor,
                               &security))
    return failWith(ERROR_INVALID_SECURITY_DESCR, INVALID_HANDLE_VALUE);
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
             dwCreationDisposition == OPEN_EXISTING) {
    fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
  } else if (dwDesiredAccess == GENERIC_WRITE &&
             dwCreationDisposition == CREATE_NEW) {
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
              lpSecurityAttributes != nullptr ? 0600 : 0666);
    if (fd < 0) return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
    if (lpSecurityAttributes != nullptr && !narrowTo(fd, security)) {
      const DWORD error = errorOf(errno);
      close(fd);
      unlink(name.c_str());
      return failWith(error, INVALID_HANDLE_VALUE);
    }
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

namespace {
DWORD attributesOf(const struct stat& st) {
  DWORD attributes =
      S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}
}  // namespace

BOOL WINAPI GetFileInformationByHandle(
    HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  const int fd = descriptorOf(hFile);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return failWith(ERROR_INVALID_HANDLE, FALSE);
  if (lpFileInformation == nullptr)
    return failWith(ERROR_INVALID_PARAMETER, FALSE);
  *lpFileInformation = BY_HANDLE_FILE_INFORMATION{};
  lpFileInformation->dwFileAttributes = attributesOf(st);
  lpFileInformation->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  lpFileInformation->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  lpFileInformation->nFileSizeLow = static_cast<DWORD>(size);
  lpFileInformation->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const uint64_t index = static_cast<uint64_t>(st.st_ino);
  lpFileInformation->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  lpFileInformation->nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath,
                                       DWORD cchFilePath, DWORD dwFlags) {
  if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) ||
      (lpszFilePath == nullptr && cchFilePath != 0))
    return failWith(ERROR_INVALID_PARAMETER, DWORD{0});
  const int fd = descriptorOf(hFile);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return failWith(ERROR_INVALID_HANDLE, DWORD{0});
  std::string name(PATH_MAX, '\0');
  const ssize_t n = readlink(procName(fd).c_str(), &name[0], name.size());
  if (n < 0) return failWith(errorOf(errno), DWORD{0});
  if (static_cast<size_t>(n) >= name.size())
    return failWith(ERROR_FILENAME_EXCED_RANGE, DWORD{0});
  name.resize(static_cast<size_t>(n));
  // The host describes what no name reaches in a form of its own
  // ("pipe:[...]", a " (deleted)" suffix): only a name that reaches this
  // very file now is its name.
  struct stat named;
  if (st.st_nlink == 0 || name[0] != '/' || stat(name.c_str(), &named) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino)
    return failWith(ERROR_FILE_NOT_FOUND, DWORD{0});
  const std::wstring wide = win32::utf16FromUtf8(name);
  if (win32::utf8FromUtf16(wide.c_str()) != name)
    return failWith(ERROR_NO_UNICODE_TRANSLATION, DWORD{0});
  if (wide.size() >= cchFilePath) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), lpszFilePath);
  lpszFilePath[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr)
    return failWith(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
  struct stat st;
  if (lstat(win32::utf8FromUtf16(lpFileName).c_str(), &st) != 0)
    return failWith(errorOf(errno), INVALID_FILE_ATTRIBUTES);
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  return attributesOf(st);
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
  win32::injectedDelay("ReplaceFileW");
  // Both files are reached through their directories' descriptors, so the
  // names' bytes and the link's place are kept whatever the depth.
  Place replaced, replacement;
  if (const int error =
          placeFinal(win32::utf8FromUtf16(lpReplacedFileName), &replaced))
    return failWith(errorOf(error), FALSE);
  if (const int error = place(
          AT_FDCWD, win32::utf8FromUtf16(lpReplacementFileName), &replacement))
    return failWith(errorOf(error), FALSE);
  Descriptor old(openat(replaced.directory.get(), replaced.leaf.c_str(),
                        O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (old.get() < 0) return failWith(errorOf(errno), FALSE);
  Descriptor fresh(openat(replacement.directory.get(), replacement.leaf.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fresh.get() < 0) return failWith(errorOf(errno), FALSE);
  struct stat oldStatus, freshStatus;
  if (fstat(old.get(), &oldStatus) != 0 ||
      fstat(fresh.get(), &freshStatus) != 0)
    return failWith(errorOf(errno), FALSE);
  if (!S_ISREG(oldStatus.st_mode) || !S_ISREG(freshStatus.st_mode))
    return failWith(ERROR_ACCESS_DENIED, FALSE);
  if (oldStatus.st_dev != freshStatus.st_dev)
    return failWith(ERROR_NOT_SAME_DEVICE, FALSE);
  // What the process may not carry is an ACL error; a full disk is not.
  const int uncarried = carryAttributes(old.get(), oldStatus, fresh.get());
  const bool notAllowed =
      uncarried == EPERM || uncarried == EACCES || uncarried == ENOTSUP;
  if (uncarried != 0 && !notAllowed) return failWith(errorOf(uncarried), FALSE);
  if (uncarried != 0 && (dwReplaceFlags & REPLACEFILE_IGNORE_ACL_ERRORS) == 0)
    return failWith(ERROR_ACCESS_DENIED, FALSE);
  if (renameat(replacement.directory.get(), replacement.leaf.c_str(),
               replaced.directory.get(), replaced.leaf.c_str()) != 0) {
    const int error = errno;
    return failWith(error == EACCES || error == EPERM
                        ? DWORD{ERROR_UNABLE_TO_REMOVE_REPLACED}
                        : errorOf(error),
                    FALSE);
  }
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
