// National-language support: conversion from multibyte text to UTF-16.
#pragma once

#include "windef.h"

#define CP_ACP 0
#define CP_UTF8 65001

extern "C" {

// Converts `cbMultiByte` bytes of `lpMultiByteStr` in `CodePage` (-1: the
// string up to and including its NUL) into UTF-16 units. With
// `cchWideChar` 0, writes nothing and returns the number of units needed;
// otherwise writes at most `cchWideChar` units into `lpWideCharStr` and
// returns the number written. Returns 0 on failure (GetLastError tells
// why: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS).
//
// Only CP_UTF8 with flags 0 is modelled: each maximal ill-formed subpart
// of the input (a stray continuation byte, a truncated sequence, an
// overlong form, an encoded surrogate, a value past U+10FFFF) becomes one
// U+FFFD; characters past U+FFFF become surrogate pairs.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags,
                               LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);

}  // extern "C"
