// advapi32 file security over the host's permissions: a file's descriptor
// is its owner, group, permission bits and whether an ACL gives named users
// or groups access (file_security.h).
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "file_security.h"
#include "unicode.h"
#include "windows.h"

extern "C" {

// Reads the file's status, following symbolic links, and packs it into a fixed-size FileSecurity,
// the record CreateFileW checks and uses to limit a new file's access. A caller can first pass a
// null buffer to learn the size, then call again with one that large. The requested parts are only
// validated; the whole record is written whichever were asked for.
BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName,
                             SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor,
                             DWORD nLength, LPDWORD lpnLengthNeeded) {
  constexpr SECURITY_INFORMATION kModelled = OWNER_SECURITY_INFORMATION |
                                             GROUP_SECURITY_INFORMATION |
                                             DACL_SECURITY_INFORMATION;
  if (lpFileName == nullptr || lpnLengthNeeded == nullptr ||
      (RequestedInformation & ~kModelled) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = win32::utf8FromUtf16(lpFileName);
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *lpnLengthNeeded = sizeof(win32::FileSecurity);
  // The size, 20 bytes for five 32-bit fields, is already stored, so this failure still tells the
  // caller what to allocate.
  if (pSecurityDescriptor == nullptr || nLength < sizeof(win32::FileSecurity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  win32::FileSecurity security;
  security.uid = st.st_uid;
  security.gid = st.st_gid;
  // Drops the file-type bits: 0100644 becomes 0644.
  security.mode = st.st_mode & 07777;
  security.hasAcl =
      getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
  std::memcpy(pSecurityDescriptor, &security, sizeof security);
  return TRUE;
}

}  // extern "C"
