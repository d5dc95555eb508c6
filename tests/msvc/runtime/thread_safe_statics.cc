// One-time initialisation of function-local statics, as the MSVC ABI calls
// it. A guard is 0 before, -1 while one thread runs the initialiser, and
// after that the global epoch at which it finished. Each thread keeps the
// epoch it last saw (_Init_thread_epoch): a guard not above it is done, and
// the compiler's inline check skips the call.
#include <windows.h>

#include <climits>

namespace {
constexpr int kUninitialized = 0;
constexpr int kBeingInitialized = -1;
SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardDone = CONDITION_VARIABLE_INIT;
int globalEpoch = INT_MIN;
}  // namespace

extern "C" {
thread_local int _Init_thread_epoch = INT_MIN;

void __cdecl _Init_thread_header(int* guard) {
  AcquireSRWLockExclusive(&guardLock);
  if (*guard == kUninitialized) {
    *guard = kBeingInitialized;
  } else {
    while (*guard == kBeingInitialized) {
      SleepConditionVariableSRW(&guardDone, &guardLock, INFINITE, 0);
    }
    _Init_thread_epoch = globalEpoch;
  }
  ReleaseSRWLockExclusive(&guardLock);
}

void __cdecl _Init_thread_footer(int* guard) {
  AcquireSRWLockExclusive(&guardLock);
  ++globalEpoch;
  *guard = globalEpoch;
  _Init_thread_epoch = globalEpoch;
  ReleaseSRWLockExclusive(&guardLock);
  WakeAllConditionVariable(&guardDone);
}

void __cdecl _Init_thread_abort(int* guard) {
  AcquireSRWLockExclusive(&guardLock);
  *guard = kUninitialized;
  ReleaseSRWLockExclusive(&guardLock);
  WakeAllConditionVariable(&guardDone);
}
}
