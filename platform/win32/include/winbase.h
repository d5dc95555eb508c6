// kernel32 calls.
#pragma once

#include <cstdarg>

#include "windef.h"

typedef void* HANDLE;
typedef HANDLE HGLOBAL;

// Global memory flags. Only movable blocks are modelled: their handles are
// not addresses, and GlobalLock gives the bytes.
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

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

}  // extern "C"
