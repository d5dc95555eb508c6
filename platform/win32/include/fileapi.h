// kernel32 file calls: opening, querying and deleting files by name.
#pragma once

#include "handleapi.h"
#include "windef.h"

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define GENERIC_WRITE 0x40000000L

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define OPEN_EXISTING 3

#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

#define FILE_NAME_NORMALIZED 0x0
#define VOLUME_NAME_DOS 0x0

extern "C" {

// Two forms are modelled. Access 0 with OPEN_EXISTING opens whatever the
// name finally names (symbolic links followed) for queries only; a
// directory needs FILE_FLAG_BACKUP_SEMANTICS. GENERIC_WRITE with
// CREATE_NEW makes a new, empty file and fails with ERROR_FILE_EXISTS when
// the name is taken. INVALID_HANDLE_VALUE and the last error on failure
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...);
// any other form fails with ERROR_INVALID_PARAMETER.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// FILE_TYPE_DISK for a file or directory, FILE_TYPE_CHAR for a character
// device, FILE_TYPE_PIPE for a pipe or socket; FILE_TYPE_UNKNOWN with the
// last error set for a handle that names no open file.
DWORD WINAPI GetFileType(HANDLE hFile);

// The full path of the open file, with every symbolic link resolved, into
// `lpszFilePath` (NUL-terminated) when `cchFilePath` units hold it: returns
// its length without the NUL. Otherwise returns the size needed, NUL
// included, and writes nothing; 0 with the last error on failure (a file
// that has lost its last name gives ERROR_FILE_NOT_FOUND). Here the
// path is the host's (no "\\?\" prefix, no drive letter).
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath,
                                       DWORD cchFilePath, DWORD dwFlags);

// Removes the file's name; nonzero on success. A directory is refused with
// ERROR_ACCESS_DENIED.
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);

}  // extern "C"
