// The image's TLS directory, which the linker points the PE header at
// (_tls_used): the loader gives each thread a copy of the module's
// thread_local data, between the markers in .tls and .tls$ZZZ (the
// compiler puts the data in .tls$, which the linker sorts between them),
// and keeps its slot in _tls_index. No TLS callbacks.
#include <windows.h>

extern "C" {
#pragma section(".tls", long, read, write)
#pragma section(".tls$ZZZ", long, read, write)
#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLZ", long, read)
#pragma section(".rdata$T", long, read)

__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
__declspec(allocate(".CRT$XLA")) PIMAGE_TLS_CALLBACK __xl_a = nullptr;
__declspec(allocate(".CRT$XLZ")) PIMAGE_TLS_CALLBACK __xl_z = nullptr;

ULONG _tls_index = 0;

__declspec(allocate(".rdata$T")) extern const IMAGE_TLS_DIRECTORY _tls_used = {
    reinterpret_cast<ULONG_PTR>(&_tls_start),
    reinterpret_cast<ULONG_PTR>(&_tls_end),
    reinterpret_cast<ULONG_PTR>(&_tls_index),
    reinterpret_cast<ULONG_PTR>(&__xl_a + 1),
    0,
    0};
}

#if defined(_M_IX86)
// 32-bit code finds the thread's TLS array at this offset in the thread's
// block (fs:[0x2c]); the compiler names the offset by this absolute symbol.
__asm__(".globl __tls_array\n.set __tls_array, 0x2c");
#endif
