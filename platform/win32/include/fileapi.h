// kernel32 file calls: opening, querying and deleting files by name.
#pragma once

#include "handleapi.h"
#include "windef.h"
#include "winnt.h"

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;  // sizeof(SECURITY_ATTRIBUTES)
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define GENERIC_WRITE 0x40000000L

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define OPEN_EXISTING 3

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_NAME_NORMALIZED 0x0
#define VOLUME_NAME_DOS 0x0

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

extern "C" {

// Three forms are modelled. Access 0 with OPEN_EXISTING opens whatever
// the name finally names (symbolic links followed) for queries only; a
// directory needs FILE_FLAG_BACKUP_SEMANTICS. GENERIC_WRITE with
// OPEN_EXISTING opens an existing file for writing, as far as its
// permissions allow, without changing it (a FIFO without a reader is
// refused, not waited for). GENERIC_WRITE with CREATE_NEW makes a new,
// empty file and fails with ERROR_FILE_EXISTS when the name is taken; with
// security attributes holding a descriptor from GetFileSecurityW, the file
// is made no more open than that descriptor's DACL lets anyone but its
// creator reach a file (here: the creator may read and write it, its group
// has the descriptor's group access when it is the descriptor's group,
// everyone else only what all of the descriptor's classes have in common,
// and no named user or group has any), so a file meant to replace another
// is never more open than that one while it is written. Security attributes
// are accepted with this form only.
// INVALID_HANDLE_VALUE and the last error on failure (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_CANT_RESOLVE_FILENAME
// for a loop of links, ...); any other form fails with
// ERROR_INVALID_PARAMETER.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// FILE_TYPE_DISK for a file or directory, FILE_TYPE_CHAR for a character
// device, FILE_TYPE_PIPE for a pipe or socket; FILE_TYPE_UNKNOWN with the
// last error set for a handle that names no open file.
DWORD WINAPI GetFileType(HANDLE hFile);

// What the open file is: FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL
// (FILE_ATTRIBUTE_READONLY when no one may write it), its size, its number
// of names (hard links), its volume (the host's device) and index (inode).
// Times are left zero. Nonzero on success; 0 with ERROR_INVALID_HANDLE.
BOOL WINAPI GetFileInformationByHandle(
    HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// The attributes of what the name itself names: a symbolic link, dangling
// or not, is FILE_ATTRIBUTE_REPARSE_POINT and is not followed; otherwise as
// GetFileInformationByHandle. INVALID_FILE_ATTRIBUTES with the last error
// when there is nothing.
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);

// The name that reaches the open file now, every symbolic link resolved:
// here the host's absolute name, which has no volume prefix (the host has
// one root). Only FILE_NAME_NORMALIZED | VOLUME_NAME_DOS (0) is modelled;
// other flags fail with ERROR_INVALID_PARAMETER. Returns the name's length
// in units without its terminator; when `cchFilePath` units do not hold
// name and terminator, writes nothing and returns the units needed,
// terminator included. 0 with the last error on failure:
// ERROR_FILE_NOT_FOUND for what no name reaches (a file whose last name was
// removed, a pipe, a name out of this process's reach),
// ERROR_NO_UNICODE_TRANSLATION for a host name that is not UTF-8 (no wide
// string names it), ERROR_FILENAME_EXCED_RANGE beyond the host's longest
// path, ERROR_INVALID_HANDLE.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath,
                                       DWORD cchFilePath, DWORD dwFlags);

// Removes the file's name; nonzero on success. A directory is refused with
// ERROR_ACCESS_DENIED.
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);

}  // extern "C"
