// Wine's <time.h> with the C11 struct timespec the Windows C run time's
// header declares, which libc++'s threading layer names.
#pragma once

#include_next <time.h>

#ifndef _TIMESPEC_DEFINED
#define _TIMESPEC_DEFINED
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
#endif
