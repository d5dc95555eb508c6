// Wine's <winsock2.h> with the calling convention macro of Windows' own
// header, which libuv's <uv/win.h> uses in its own declarations.
#pragma once

#include_next <winsock2.h>

#ifndef WSAAPI
#define WSAAPI WINAPI
#endif
