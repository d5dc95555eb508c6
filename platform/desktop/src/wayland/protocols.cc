// The protocols' marshalling tables, as wayland-scanner writes them. Each
// header comes first: it declares the interfaces with C linkage, which the
// tables' definitions then keep. Their hidden visibility, given again on
// the definitions, is the library's own default already.
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#include "wlr-screencopy-unstable-v1-protocol.c"
#include "xdg-output-unstable-v1-protocol.c"
#pragma GCC diagnostic pop
