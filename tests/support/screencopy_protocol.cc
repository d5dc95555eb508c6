// The screencopy protocol's interfaces for a test program whose desktop
// layer is the shared library, which keeps its own copy hidden: wayland-
// scanner's tables, after the server header that gives them C linkage.
// Both copies describe the same protocol; the wire knows interfaces by
// name.
#include "wlr-screencopy-unstable-v1-server-protocol.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#include "wlr-screencopy-unstable-v1-protocol.c"
#pragma GCC diagnostic pop
