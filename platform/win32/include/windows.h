// Stand-in for the Win32 headers: the types, constants and calls of user32,
// gdi32, kernel32 and ole32 that ombrix uses, implemented over the desktop
// model.
// Built as an ANSI (non-UNICODE) program, as the module is.
#pragma once

#include "fileapi.h"
#include "handleapi.h"
#include "winbase.h"
#include "windef.h"
#include "winerror.h"
#include "wingdi.h"
#include "winnls.h"
#include "winuser.h"
