// kernel32 calls.
#pragma once

#include <cstdarg>

#include "handleapi.h"
#include "windef.h"
#include "winnt.h"

typedef HANDLE HGLOBAL;

// Global memory flags. Only movable blocks are modelled: their handles are
// not addresses, and GlobalLock gives the bytes.
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define MOVEFILE_REPLACE_EXISTING 0x00000001

#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x00000002
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004

extern "C" {

// With a null name, the handle of the process's own executable.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

// Case-insensitive comparison of two NUL-terminated strings: negative, 0 or
// positive as lpString1 sorts before, with or after lpString2.
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

// The calling thread's last error code, as the failing call set it.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

// Writes the system's text for the error code `dwMessageId` into
// `lpBuffer` (room for `nSize` chars, NUL included), ending in "\r\n", and
// returns its length without the NUL. Only FORMAT_MESSAGE_FROM_SYSTEM with
// FORMAT_MESSAGE_IGNORE_INSERTS is modelled (lpSource, dwLanguageId and
// Arguments unused). 0 when the code has no text (ERROR_MR_MID_NOT_FOUND)
// or the text does not fit (ERROR_INSUFFICIENT_BUFFER).
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                            DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                            va_list* Arguments);

// Allocates a movable block of `dwBytes` bytes (zeroed with
// GMEM_ZEROINIT) and returns its handle, or null on failure. A block of 0
// bytes exists but holds no memory: GlobalLock gives null for it. Flags
// other than GMEM_MOVEABLE and GMEM_ZEROINIT fail with
// ERROR_INVALID_PARAMETER.
HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);

// Locks a block and returns the address of its bytes, valid until the
// matching GlobalUnlock; null for an unknown handle or an empty block.
LPVOID WINAPI GlobalLock(HGLOBAL hMem);

// Undoes one GlobalLock. Nonzero while the block stays locked; 0 when the
// last lock went (GetLastError NO_ERROR) or the block was not locked
// (ERROR_NOT_LOCKED).
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);

// The block's size in bytes; 0 for an unknown handle.
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);

// Frees a block, locked or not. Null on success; the handle itself when it
// names no block.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);

// The security descriptor of the file `lpFileName` finally names, with the
// parts `RequestedInformation` asks for (here only the owner, group and DACL
// flags are accepted; the descriptor holds the file's owner, group and
// permission bits in the stand-in's own layout), into the `nLength` bytes at
// `pSecurityDescriptor`. Nonzero on success; 0 with ERROR_INSUFFICIENT_BUFFER
// when they do not hold it, `*lpnLengthNeeded` then being the size needed;
// 0 with the file's error when it cannot be read.
BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName,
                             SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor,
                             DWORD nLength, LPDWORD lpnLengthNeeded);

// The calling process's identifier.
DWORD WINAPI GetCurrentProcessId(void);

// Gives `lpExistingFileName` the name `lpNewFileName` in one step. With
// MOVEFILE_REPLACE_EXISTING a file under the new name is replaced; without
// it the name must be free (ERROR_ALREADY_EXISTS). Nonzero on success; 0
// with the last error on failure, ERROR_ACCESS_DENIED when the new name is
// a directory. Only moves within one volume are modelled, and no other
// flag.
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName,
                        DWORD dwFlags);

// Replaces the file `lpReplacedFileName` finally names (symbolic links
// followed, as opening it does) with `lpReplacementFileName`, a file on the
// same volume, which takes that file's name and its attributes: here its
// owner and group, permission bits, access ACL and `user.` extended
// attributes, so that it is exactly as open as the file it replaces. No
// backup is modelled: `lpBackupFileName` must be null, and so must the
// reserved arguments. Nonzero on success; 0 with the last error on failure,
// and then both files are as they were: ERROR_FILE_NOT_FOUND when the
// replaced file does not exist, ERROR_ACCESS_DENIED when it is no regular
// file or its attributes cannot all be carried, ERROR_NOT_SAME_DEVICE
// across volumes, ERROR_UNABLE_TO_REMOVE_REPLACED when its directory does
// not let it be replaced (not writable to the caller, or sticky with a file
// of someone else's), the nearest code (ERROR_DISK_FULL, ...) when carrying
// the attributes fails for another reason. Only the two REPLACEFILE_IGNORE_
// flags are accepted; with them, attributes that the caller may not carry
// do not fail the call.
BOOL WINAPI ReplaceFileW(LPCWSTR lpReplacedFileName,
                         LPCWSTR lpReplacementFileName,
                         LPCWSTR lpBackupFileName, DWORD dwReplaceFlags,
                         LPVOID lpExclude, LPVOID lpReserved);

}  // extern "C"
