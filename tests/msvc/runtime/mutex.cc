// std::mutex over a slim reader/writer lock, the Win32 lock libc++'s
// threading layer uses on Windows (its mutex is one pointer, zero when
// unlocked, as SRWLOCK_INIT is).
#include <windows.h>

#include <mutex>

namespace std {

static_assert(sizeof(__libcpp_mutex_t) == sizeof(SRWLOCK), "one SRWLOCK");

static PSRWLOCK srwOf(__libcpp_mutex_t* m) {
  return reinterpret_cast<PSRWLOCK>(m);
}

void mutex::lock() { AcquireSRWLockExclusive(srwOf(&__m_)); }
bool mutex::try_lock() noexcept {
  return TryAcquireSRWLockExclusive(srwOf(&__m_)) != 0;
}
void mutex::unlock() noexcept { ReleaseSRWLockExclusive(srwOf(&__m_)); }

}  // namespace std
