// kernel32 handles.
#pragma once

#include "windef.h"

typedef void* HANDLE;

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

extern "C" {

// Closes a handle; nonzero on success, 0 with ERROR_INVALID_HANDLE for one
// that is not open. Only file handles are modelled.
BOOL WINAPI CloseHandle(HANDLE hObject);

}  // extern "C"
