// Wine's <ctype.h> with the locale-taking classifications the Windows C
// run time's header declares (ucrtbase.dll exports them), which libc++'s
// locale support names.
#pragma once

#include_next <ctype.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP int __cdecl _isupper_l(int, _locale_t);
_ACRTIMP int __cdecl _islower_l(int, _locale_t);
#ifdef __cplusplus
}
#endif
