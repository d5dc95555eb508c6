// What differs between the Node.js lines the macOS build supports (10 and
// later), in one place: the handlers call these and never test a version.
// Everything it uses is shared with the Windows build, in v8_compat.h.
#pragma once

#include "v8_compat.h"
