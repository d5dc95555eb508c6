// Stand-in for the Win32 headers: the types, constants and calls of user32,
// gdi32 and kernel32 that ombrix uses, implemented over the desktop model.
// Built as an ANSI (non-UNICODE) program, as the module is.
#pragma once

#include "winbase.h"
#include "windef.h"
#include "wingdi.h"
#include "winuser.h"
#include "winnls.h"
#include "winerror.h"
